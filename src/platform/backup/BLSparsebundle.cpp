/*
 * Attaches a backup image bundle as a disk and detaches it again. attach builds in layers: a
 * medium over the image file, an encrypted medium around it if there are key slots, and the disk
 * that DLManager makes of the result. An Attachment holds that disk and enters it in a
 * process-wide list, through which imageAttachedAt leads from a path back to the bundle. Later
 * calls reach the disk through disk(), which treats one that is no longer present as not attached;
 * eject takes the Attachment itself.
 */
#include "platform/backup/BLSparsebundle.h"

#include "platform/base/Format.h"
#include "platform/base/text/Text.h"
#include "platform/base/values/PropertyList.h"
#include "platform/disks/DLManager.h"
#include "platform/disks/EncryptedVolume.h"
#include "platform/disks/ImageMedium.h"
#include "platform/files/Anchor.h"
#include "platform/files/Files.h"
#include "platform/security/SystemKeychain.h"

#include <sys/stat.h>

#include <algorithm>

namespace portavo {
namespace {

constexpr std::array<std::string_view, 2> bundleExtensions = {".sparsebundle", ".backupbundle"};
constexpr std::string_view imageFileName = "image.ext4";
// The presence of this file is what marks an image as encrypted.
constexpr std::string_view keySlotsFileName = "image.keys";
constexpr std::string_view imagesFolder = "/Volumes/.backlore-images/";
constexpr std::size_t machineIDSizeLimit = 64 << 10;

/// Other failures carry a code that cannot be taken for authentication or busy.
constexpr std::int64_t otherFailure = 1;

Error failure(std::int64_t code, std::string message) {
    return Error(BLSparsebundleErrorDomain, code, std::move(message));
}

// Keeps the cause's message but not its code, which could otherwise be read as one of the bundle's
// own.
Error damaged(const Path& bundle, const Error& why) {
    return failure(otherFailure, fmt::format("The disk image {} cannot be attached: {}",
                                             bundle.name(), why.message()));
}

bool isRegularFile(const HostPath& path) {
    struct stat status{};
    return ::stat(path.bytes.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

Result<HostPath> hostFile(const Path& bundle, std::string_view name) {
    return files::hostPath(bundle.asFolder() / name);
}

/// Every image that this process has attached, by its volume's disk.
Guarded<std::vector<std::pair<std::weak_ptr<DLDisk>, Path>>>& attachedImages() {
    // Never destroyed, so an Attachment that goes away while the process exits still finds the
    // list. The pointers are weak, so the list keeps no disk alive.
    static auto& images = *new Guarded<std::vector<std::pair<std::weak_ptr<DLDisk>, Path>>>;
    return images;
}

} // namespace

// Ties the list entry to the time the disk is held. Its end only removes the entry; ejecting is a
// separate call.
struct BLSparsebundle::Attachment {
    Attachment(std::shared_ptr<DLDisk> attached, const Path& bundle) : disk(std::move(attached)) {
        attachedImages().with([&](auto& images) {
            std::erase_if(images, [](const auto& each) { return each.first.expired(); });
            images.emplace_back(disk, bundle);
        });
    }
    // The destructor of a copy would remove the entry while the first one still needs it.
    Attachment(const Attachment&) = delete;
    Attachment& operator=(const Attachment&) = delete;
    ~Attachment() {
        attachedImages().with([&](auto& images) {
            std::erase_if(images, [&](const auto& each) {
                // The member still holds the disk here, so its own entry can be locked and
                // matched. Entries of vanished disks go with it.
                const auto held = each.first.lock();
                return !held || held == disk;
            });
        });
    }

    const std::shared_ptr<DLDisk> disk;
};

std::optional<Path> BLSparsebundle::imageAttachedAt(const Path& path) {
    const auto disk = DLManager::shared()->diskForPath(path);
    if (!disk || !disk->isPresent())
        return std::nullopt;
    return attachedImages().with([&](const auto& images) -> std::optional<Path> {
        // An expired entry locks to null and cannot match, since `disk` was checked above.
        for (const auto& [held, bundle] : images)
            if (held.lock() == disk)
                return bundle;
        return std::nullopt;
    });
}

// The bundle

bool BLSparsebundle::isBackupImage(const Path& bundle) {
    const std::string name = bundle.clamped().name();
    const bool hasExtension = std::ranges::any_of(
        bundleExtensions, [&](std::string_view extension) { return name.ends_with(extension); });
    // The extension alone is not enough: a "Studio.sparsebundle" without the machine ID file is no
    // backup image.
    return hasExtension && files::isFolder(bundle) &&
           files::isPresent(bundle.asFolder() / machineIDFileName);
}

std::vector<Path> BLSparsebundle::imagesOnVolume(const Path& mountPoint) {
    std::vector<Path> images;
    // A volume that cannot be listed looks the same as one without images. Only its top folder is
    // searched.
    const auto names = files::list(mountPoint.asFolder());
    if (!names)
        return images;
    for (const std::string& name : *names)
        if (const Path bundle = mountPoint.asFolder() / name; isBackupImage(bundle))
            images.push_back(bundle.asFolder());
    std::ranges::sort(images);
    return images;
}

// None means either no key slots or unreadable ones, so attach checks for the file itself before
// it takes an image for unencrypted.
std::optional<DiskImageEncryptionStatus> BLSparsebundle::encryptionStatus(const Path& bundle) {
    const auto file = hostFile(bundle, keySlotsFileName);
    if (!file || !isRegularFile(*file))
        return std::nullopt;
    const auto slots = KeySlots::open(*file);
    if (!slots)
        return std::nullopt;
    return DiskImageEncryptionStatus{slots->uuid()};
}

BLSparsebundle::BLSparsebundle(Path bundle) : m_bundle(std::move(bundle)) {}
BLSparsebundle::~BLSparsebundle() = default;

// "Studio.backupbundle" has 19 characters and its extension 13, which leaves "Studio". The
// keychain lookup in attach uses this form, so changing it would lose stored passwords.
std::string BLSparsebundle::name() const {
    std::string full = m_bundle.clamped().name();
    for (const std::string_view extension : bundleExtensions)
        if (full.ends_with(extension))
            return full.substr(0, full.size() - extension.size());
    return full;
}

// A missing, unreadable or malformed file gives an empty dictionary, as does a list whose top
// value is of another kind.
Dictionary BLSparsebundle::machineIDProperties() const {
    const auto contents = files::read(m_bundle.asFolder() / machineIDFileName, machineIDSizeLimit);
    if (!contents)
        return {};
    const auto value = plist::parse(*contents);
    return value && value->is(Value::Kind::Dictionary) ? value->dictionary() : Dictionary{};
}

Result<std::string> BLSparsebundle::encryptionUUID() const {
    const auto status = encryptionStatus(m_bundle);
    if (!status)
        return fail(failure(otherFailure, m_bundle.name() + " is not an encrypted disk image"));
    return status->encryptionUUID;
}

// Reads the image file directly, so nothing needs to be attached. The UUID keeps the path the same
// when the bundle is renamed; attach has to build it in the same way.
Result<Path> BLSparsebundle::stableMountPointFor(const Path& bundle) {
    const HostPath image = TRY(hostFile(bundle, imageFileName));
    const Ext4Superblock superblock = TRY(readExt4Superblock(image));
    return (Path(imagesFolder) / superblock.uuid).asFolder();
}

// Attaching

Result<void> BLSparsebundle::attach(int fileMode, bool autoMount) {
    if (fileMode != readOnlyFileMode)
        return fail(
            failure(otherFailure, fmt::format("No disk image attaches in mode {}", fileMode)));
    // The steps below use the reference they are given. They must not call disk() or eject(),
    // which would enter the same guard again.
    return m_attachment.with([&](std::shared_ptr<Attachment>& attachment) -> Result<void> {
        // Attaching again succeeds without a second disk, and at most mounts the one there is. If
        // that mount fails, the attachment stays.
        if (attachment && attachment->disk->isPresent()) {
            if (autoMount && !attachment->disk->mountPoint())
                if (auto mounted = DLManager::shared()->mount(attachment->disk,
                                                              TRY(stableMountPointFor(m_bundle)));
                    !mounted)
                    return fail(damaged(m_bundle, mounted.error()));
            return {};
        }
        // What is left here belongs to a disk that has gone. Dropping it removes its list entry
        // before a new one is made.
        attachment.reset();

        if (!isBackupImage(m_bundle))
            return fail(
                damaged(m_bundle, Error(PlatformError::Malformed, "it is no backup image")));
        const auto image = hostFile(m_bundle, imageFileName);
        if (!image || !isRegularFile(*image))
            return fail(damaged(m_bundle, Error(PlatformError::Malformed, "it holds no image")));
        // Asked before the password, so an image in use reports busy even when the keychain has no
        // password for it.
        if (ImageMedium::isAttached(*image))
            return fail(failure(BLSparsebundleError::busy,
                                fmt::format("The disk image {} is in use", m_bundle.name())));

        // The password is looked at before anything is attached.
        const auto keySlots = hostFile(m_bundle, keySlotsFileName);
        // Goes by presence, not by readable slots: a damaged key file then fails at encryptionUUID
        // instead of letting the image attach as plain.
        const bool isEncrypted =
            keySlots && files::isPresent(m_bundle.asFolder() / keySlotsFileName);
        std::optional<std::string> password;
        if (isEncrypted) {
            const std::string uuid = TRY(encryptionUUID());
            password = SystemKeychain::shared()->passwordForAccount(uuid, name());
            // A missing password and a wrong one share the authentication code and differ only in
            // the message.
            if (!password)
                return fail(
                    failure(BLSparsebundleError::authentication,
                            fmt::format("The keychain holds no password for {}", m_bundle.name())));
        }

        auto plain = ImageMedium::open(*image, name());
        if (!plain)
            return fail(damaged(m_bundle, plain.error()));
        // Has to be worked out before the next line moves the medium away.
        const Path mountPoint = (Path(imagesFolder) / (*plain)->superblock().uuid).asFolder();
        std::unique_ptr<DiskMedium> medium = std::move(*plain);
        if (isEncrypted) {
            auto encrypted = encryptedvolume::open(std::move(medium), *keySlots);
            if (!encrypted)
                return fail(damaged(m_bundle, encrypted.error()));
            // The password is set whenever isEncrypted is true. Only NotAllowed means that it was
            // wrong; other errors are reported as damage.
            if (auto unlocked = (*encrypted)->encryption()->unlock(*password); !unlocked) {
                if (unlocked.error().is(PlatformError::NotAllowed))
                    return fail(
                        failure(BLSparsebundleError::authentication,
                                fmt::format("The password of {} is wrong", m_bundle.name())));
                return fail(damaged(m_bundle, unlocked.error()));
            }
            // From here on plain and encrypted images are handled alike, the outer medium owning
            // the inner one.
            medium = std::move(*encrypted);
        }

        const auto manager = DLManager::shared();
        // The disk is known as this image's before the scanner hears of it: it scans the volume
        // at once, and would take the backups in it for those of a disk of their own.
        auto disk = manager->plugIn(
            std::move(medium), autoMount ? DLManager::Mount::Now : DLManager::Mount::Later,
            mountPoint, [&](const std::shared_ptr<DLDisk>& plugged) {
                // Stored in folder form, the same as imagesOnVolume gives, so the two answers can
                // be compared.
                attachment = std::make_shared<Attachment>(plugged, m_bundle.asFolder());
            });
        if (autoMount && !disk->mountPoint()) {
            // The attachment goes first, so that neither this object nor the list names a disk
            // that is being ejected. The local `disk` keeps it alive until then.
            attachment.reset();
            // The result is dropped because the failed mount is the error to report.
            std::ignore = manager->eject(disk, Unmount::Forced);
            return fail(
                damaged(m_bundle, Error(PlatformError::Malformed, "its volume cannot be mounted")));
        }
        return {};
    });
}

std::shared_ptr<DLDisk> BLSparsebundle::disk() const {
    // Works on a copy of the pointer, so the disk object a caller receives outlives an eject on
    // another thread.
    const auto attachment = m_attachment.get();
    return attachment && attachment->disk->isPresent() ? attachment->disk : nullptr;
}

std::optional<Path> BLSparsebundle::vovazuDiskMountPoint() const {
    const auto attached = disk();
    return attached ? attached->mountPoint() : std::nullopt;
}

bool BLSparsebundle::unmountForce(bool force) {
    const auto attached = disk();
    // Nothing attached counts as success. A successful unmount leaves the attachment, so attach
    // with autoMount can mount the same disk again.
    if (!attached)
        return true;
    return DLManager::shared()
        ->unmount(attached, force ? Unmount::Forced : Unmount::IfIdle)
        .has_value();
}

void BLSparsebundle::eject() {
    // The exchange lets just one of two callers have the attachment. It is held until the eject
    // returns, so the list knows the disk as an image's until then.
    const auto attachment = m_attachment.with([](auto& held) { return std::exchange(held, {}); });
    if (attachment)
        std::ignore = DLManager::shared()->eject(attachment->disk, Unmount::Forced);
}

Result<void> BLSparsebundle::moveMountPoint(const Path& to) {
    const auto attached = disk();
    if (!attached)
        return fail(Error::posix(ENXIO, "move the mount point of " + m_bundle.name()));
    return DLManager::shared()->moveMountPoint(attached, to);
}

} // namespace portavo
