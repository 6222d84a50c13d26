/*
 * Builds ext4 image files by formatting a file, mounting it through a loop device, letting a
 * caller's filler write into it and unmounting it. makeImage carries out that cycle for the volume
 * images and the backup images alike; where a password is wanted, fillEncrypted stands between it
 * and the caller's filler and hands on the unlocked folder. Locks nest: the encrypted folder's key
 * goes first, then the mount, and then the image takes its final name. When the unlocking accounts
 * are known only after filling, the image goes through the cycle twice.
 */
#include "rig/sample/EncryptedMedia.h"

#include "platform/base/Format.h"
#include "platform/base/ScopeGuard.h"
#include "platform/base/Uuid.h"
#include "platform/base/values/PropertyList.h"
#include "platform/disks/DiskFacts.h"
#include "platform/disks/EncryptedVolume.h"
#include "platform/system/processes/Process.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace portavo::sample {
namespace {

namespace fs = std::filesystem;

// The size does not follow the contents: what a filler writes has to fit in here, beside the file
// system's own structures.
constexpr std::string_view imageSize = "256M";

Result<void> run(const std::string& program, std::vector<std::string> arguments) {
    std::string errors;
    const Process::Exit exit = TRY(Process::run({
        .program = HostPath(program),
        .arguments = std::move(arguments),
        .onOutput = [](std::string_view) {},
        .onErrorOutput = [&](std::string_view bytes) { errors += bytes; },
    }));
    // A program that ran but ended badly counts as a failure too, and what it wrote to its error
    // output is the only explanation the caller gets.
    if (!exit.succeeded())
        return fail(PlatformError::Failed, fmt::format("{} failed: {}", program, errors));
    return {};
}

/// An ext4 label holds 16 bytes.
std::string labelOf(std::string_view name) {
    // The cut counts bytes, so it can split a UTF-8 character. With 15 ASCII letters and then "é"
    // (C3 A9), byte 16 is the lone C3.
    std::string label(name.substr(0, 16));
    // Continuation bytes (10xxxxxx) go first, which brings the byte that led them to the end. In
    // the example there is none, and the lead byte C3 is dropped below, leaving the 15 letters.
    while (!label.empty() && (static_cast<unsigned char>(label.back()) & 0xC0) == 0x80)
        label.pop_back();
    if (!label.empty() && (static_cast<unsigned char>(label.back()) & 0x80) != 0)
        label.pop_back();
    return label;
}

/// The image's file system, read-write, for as long as it lives.
class LoopMount {
public:
    static Result<std::unique_ptr<LoopMount>> mount(const HostPath& image) {
        const HostPath folder(image.bytes + ".mounted");
        // The folder must be new: one left from an earlier mount of the same image makes this fail
        // rather than be mounted over.
        if (::mkdir(folder.bytes.c_str(), 0700) != 0)
            return fail(Error::posix(errno, "create " + folder.bytes));
        if (auto mounted =
                run("/bin/mount", {"-o", "loop,nosuid,nodev", image.bytes, folder.bytes});
            !mounted) {
            ::rmdir(folder.bytes.c_str());
            return fail(mounted.error());
        }
        // std::make_unique could not reach the private constructor.
        return std::unique_ptr<LoopMount>(new LoopMount(folder));
    }
    // A copy would unmount and remove the same folder a second time.
    LoopMount(const LoopMount&) = delete;
    LoopMount& operator=(const LoopMount&) = delete;
    ~LoopMount() {
        // A destructor cannot report a failure. If the unmount fails, rmdir fails as well, since
        // it removes neither a mount point nor a folder with contents, so the image's files stay
        // untouched.
        std::ignore = run("/bin/umount", {folder.bytes});
        ::rmdir(folder.bytes.c_str());
    }

    const HostPath folder;

private:
    explicit LoopMount(HostPath mounted) : folder(std::move(mounted)) {}
};

/// Makes an image of a file system that allows encryption; it appears at `image` only when whole.
Result<void> makeImage(const HostPath& image, std::string_view label,
                       const std::function<Result<void>(const HostPath& top)>& fill,
                       bool existing = false) {
    // For "disk.ext4" the work happens in "disk.ext4.unfinished", mounted on
    // "disk.ext4.unfinished.mounted".
    const HostPath unfinished(image.bytes + ".unfinished");
    if (existing) {
        // A second pass takes the finished image out of its place, so that nobody finds it there
        // half changed.
        if (::rename(image.bytes.c_str(), unfinished.bytes.c_str()) != 0)
            return fail(Error::posix(errno, "rename " + image.bytes));
    } else {
        // mkfs makes the file itself, in the size given last. Without the "encrypt" feature the
        // file system would refuse encrypted folders.
        TRY(run("/sbin/mkfs.ext4", {"-q", "-O", "encrypt", "-L", labelOf(label), unfinished.bytes,
                                    std::string(imageSize)}));
    }
    // The lambda bounds the mount's life: the image is unmounted before it is renamed or deleted.
    // It also keeps a TRY in here from leaving makeImage past the cleanup.
    auto filled = [&]() -> Result<void> {
        const auto mounted = TRY(LoopMount::mount(unfinished));
        return fill(mounted->folder);
    }();
    // This holds for an existing image as well: if its second pass fails, no image is left under
    // either name.
    if (!filled) {
        ::unlink(unfinished.bytes.c_str());
        return filled;
    }
    if (::rename(unfinished.bytes.c_str(), image.bytes.c_str()) != 0)
        return fail(Error::posix(errno, "rename " + unfinished.bytes));
    return {};
}

/// Fills the encrypted folder and locks it again.
Result<void> fillEncrypted(const HostPath& top, const std::string& shortName,
                           const std::string& password, const KeyDerivation& derivation,
                           std::optional<HostPath> keySlots, const Filler& fill) {
    const HostPath contents =
        TRY(encryptedvolume::create(top, shortName, password, derivation, std::move(keySlots)));
    // Runs on each way out, a failed filler included, and before the caller's LoopMount unmounts
    // the file system beneath.
    const ScopeGuard lock([&] { std::ignore = encryptedvolume::removeKey(contents); });
    TRY(fill(contents));
    // Copied while the key is still there, since the contents cannot be read once the folder is
    // locked. A filler that wrote no description is no error: exists then answers false and leaves
    // the error code clear.
    const fs::path description = fs::path(contents.bytes) / volumeDescriptionName;
    std::error_code error;
    if (fs::exists(description, error))
        fs::copy_file(description, fs::path(top.bytes) / volumeDescriptionName,
                      fs::copy_options::overwrite_existing, error);
    if (error)
        return fail(Error::posix(error.value(), "copy the description of " + top.bytes));
    return {};
}

} // namespace

Result<void> makeEncryptedVolumeImage(const HostPath& image, const EncryptedVolumeSample& sample,
                                      const Filler& fill) {
    // No place for the key slots is named, so they lie inside the image, at its top, where the
    // overload for several users opens them.
    return makeImage(image, "Encrypted", [&](const HostPath& top) {
        return fillEncrypted(top, sample.shortName, sample.password, sample.derivation,
                             std::nullopt, fill);
    });
}

Result<Computer> addBackupOfOldComputer(const HostPath& top) {
    const HostPath machine = top / "Backlore/Old Computer";
    const HostPath snapshot = machine / "2026-12-27-093000";
    std::error_code error;
    // Makes the folders above the snapshot too, so both property lists below have a place to go.
    fs::create_directories(snapshot.bytes, error);
    if (error)
        return fail(Error::posix(error.value(), "create " + snapshot.bytes));
    const auto write = [](const HostPath& file, const Dictionary& contents) -> Result<void> {
        const std::string xml = TRY(plist::serialize(contents));
        std::ofstream(file.bytes) << xml;
        return {};
    };
    TRY(write(machine / ".machine.plist",
              {{"Name", "Old Computer"}, {"HardwareModelIdentifier", "DralmontLaptop12,1"}}));
    // The same moment as in the snapshot folder's name, 2026-12-27-093000; change both together.
    TRY(write(snapshot / ".snapshot.plist",
              {{"DateCompleted", Value(*Date::fromIso8601("2026-12-27T09:30:00Z"))}}));
    return makeOldComputer(snapshot / "Old Disk");
}

Result<void> makeEncryptedVolumeImage(const HostPath& image, const UnlockingFiller& fill,
                                      const KeyDerivation& derivation) {
    // A slot of its own fills the volume, and goes once the accounts have theirs.
    const std::string setup = uuid::generate();
    // Declared outside the filler, because the second pass needs the answer after the first has
    // unmounted the image.
    UnlockUsers users;
    TRY(makeEncryptedVolumeImage(
        image, {.shortName = "setup", .password = setup, .derivation = derivation},
        [&](const HostPath& root) -> Result<void> {
            users = TRY(fill(root));
            return {};
        }));
    // Checked before the second pass, which takes users.front() and would otherwise remove the
    // last slot.
    if (users.empty())
        return fail(PlatformError::NotAllowed, "Nobody would unlock " + image.bytes);
    // This pass changes just the key slots and never unlocks the contents. The label goes unread,
    // as nothing is formatted.
    return makeImage(
        image, {},
        [&](const HostPath& top) -> Result<void> {
            KeySlots slots = TRY(KeySlots::open(top / encryptedvolume::keySlotsName));
            for (const auto& [name, password] : users)
                TRY(slots.addUser(setup, name, password));
            // Last, because the setup password vouches for each user added above. For "anna" and
            // "ben": setup adds anna, setup adds ben, then anna's password removes setup.
            return slots.removeUser(users.front().second, "setup");
        },
        /*existing=*/true);
}

HostPath imageFileOf(const HostPath& bundle) {
    return bundle / "image.ext4";
}

Result<HostPath> makeBackupImage(const HostPath& folder, const BackupImageSample& sample,
                                 const Filler& fill) {
    const HostPath bundle = folder / (sample.name + sample.extension);
    // A bundle that exists already is an error, so the cleanup below deletes nothing but what this
    // call made.
    if (::mkdir(bundle.bytes.c_str(), 0755) != 0)
        return fail(Error::posix(errno, "create " + bundle.bytes));
    auto made = [&]() -> Result<void> {
        // Without a model the dictionary stays empty, but the file is written all the same.
        Dictionary machine;
        if (sample.modelID)
            machine["com.quinvo.vovazud.ModelID"] = *sample.modelID;
        const std::string xml = TRY(plist::serialize(machine));
        std::ofstream((bundle / "com.quinvo.Backlore.MachineID.plist").bytes) << xml;
        return makeImage(imageFileOf(bundle), sample.name, [&](const HostPath& top) {
            if (!sample.password)
                return fill(top);
            // Here the key slots lie in the bundle beside the image, not within it.
            return fillEncrypted(top, "backup", *sample.password, sample.derivation,
                                 bundle / "image.keys", fill);
        });
    }();
    if (!made) {
        // An error of the cleanup is dropped in favour of the one that caused it.
        std::error_code ignored;
        fs::remove_all(bundle.bytes, ignored);
        return fail(made.error());
    }
    return bundle;
}

} // namespace portavo::sample
