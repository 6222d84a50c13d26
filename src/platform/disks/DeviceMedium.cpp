#include "platform/disks/DeviceMedium.h"

#include "platform/base/Format.h"
#include "platform/base/Uuid.h"
#include "platform/base/text/Text.h"
#include "platform/files/Anchor.h"

#include <blkid/blkid.h>
#include <libmount/libmount.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace portavo {
namespace {

const HostPath mountFolders("/run/portavo");

struct Superblock {
    std::string fileSystem;
    std::optional<std::string> label;
    std::optional<std::string> uuid;
};

Result<Superblock> readSuperblock(const HostPath& device) {
    const std::unique_ptr<blkid_struct_probe, decltype(&blkid_free_probe)> probe(
        blkid_new_probe_from_filename(device.bytes.c_str()), &blkid_free_probe);
    if (!probe)
        return fail(Error::posix(errno, "probe " + device.bytes));
    const auto value = [&](const char* name) -> std::optional<std::string> {
        const char* text = nullptr;
        if (blkid_probe_lookup_value(probe.get(), name, &text, nullptr) != 0)
            return std::nullopt;
        return text;
    };

    blkid_probe_set_superblocks_flags(probe.get(), BLKID_SUBLKS_DEFAULT | BLKID_SUBLKS_USAGE);
    if (blkid_do_safeprobe(probe.get()) != 0 || value("USAGE") != "filesystem")
        return fail(PlatformError::Malformed, device.bytes + " holds no file system");
    return Superblock{value("TYPE").value_or("auto"), value("LABEL"), value("UUID")};
}

DiskFacts factsOf(const HostPath& device, const Superblock& superblock) {
    // Some file systems have a short serial number, or nothing, in place of a UUID.
    const std::string serial = superblock.uuid.value_or(device.bytes);
    return {.name = usableVolumeName(superblock.label.value_or(Path(device.bytes).stem())),
            .uuid = uuid::isValid(serial) ? text::uppercased(serial) : uuid::derive(serial)};
}

void addHardwareFacts(DiskFacts& facts, dev_t number) {
    std::error_code ignored;
    const std::filesystem::path entry = std::filesystem::canonical(
        fmt::format("/sys/dev/block/{}:{}", major(number), minor(number)), ignored);
    if (entry.empty())
        return;
    if (entry.string().contains("/usb")) {
        facts.protocol = ZMProtocolUSB;
        facts.connectionBus = "USB";
    }
    // A partition's entry lies inside that of its disk.
    for (const auto& disk : {entry, entry.parent_path()}) {
        std::ifstream file(disk / "device/model");
        if (std::string model; std::getline(file, model))
            facts.deviceModelName = text::trimmed(model);
    }
}

/// The same for every process that serves this root, which lets one clear away the mount that a
/// killed one left behind.
Result<HostPath> prepareMountFolder(const HostPath& device) {
    const HostPath root = TRY(files::hostPath("/"));
    HostPath folder = mountFolders / uuid::derive(root.bytes + '\n' + device.bytes);
    for (const HostPath& each : {mountFolders, folder})
        if (::mkdir(each.bytes.c_str(), 0700) != 0 && errno != EEXIST)
            return fail(Error::posix(errno, "create " + each.bytes));
    ::umount2(folder.bytes.c_str(), MNT_DETACH | UMOUNT_NOFOLLOW);
    return folder;
}

/// Falls back to mounting read-only. A loop device goes by itself with its last mount.
Result<void> mountDevice(const HostPath& device, const HostPath& folder,
                         const std::string& fileSystem, bool needsLoopDevice) {
    const std::unique_ptr<libmnt_context, decltype(&mnt_free_context)> context(mnt_new_context(),
                                                                               &mnt_free_context);
    if (!context)
        return fail(Error::posix(ENOMEM, "mount " + device.bytes));
    mnt_context_disable_helpers(context.get(), true);
    mnt_context_disable_mtab(context.get(), true);
    mnt_context_set_source(context.get(), device.bytes.c_str());
    mnt_context_set_target(context.get(), folder.bytes.c_str());
    mnt_context_set_fstype(context.get(), fileSystem.c_str());
    mnt_context_set_options(context.get(), needsLoopDevice ? "nosuid,nodev,loop" : "nosuid,nodev");

    const int outcome = mnt_context_mount(context.get());
    char reason[256] = "";
    if (mnt_context_get_excode(context.get(), outcome, reason, sizeof reason) != MNT_EX_SUCCESS)
        return fail(PlatformError::Failed, fmt::format("Cannot mount {}: {}", device, reason));
    return {};
}

} // namespace

Result<std::unique_ptr<DiskMedium>> DeviceMedium::open(const HostPath& device) {
    struct stat status{};
    if (::stat(device.bytes.c_str(), &status) != 0)
        return fail(Error::posix(errno, "examine " + device.bytes));
    const bool isImage = S_ISREG(status.st_mode);
    if (!isImage && !S_ISBLK(status.st_mode))
        return fail(Error::posix(ENOTBLK, "open " + device.bytes));

    const Superblock superblock = TRY(readSuperblock(device));
    DiskFacts facts = factsOf(device, superblock);
    if (!isImage)
        addHardwareFacts(facts, status.st_rdev);

    auto medium = std::make_unique<DeviceMedium>(device, superblock.fileSystem, isImage);
    const HostPath folder = TRY(medium->mount());
    medium->m_facts = describedVolume(folder, std::move(facts));
    return medium;
}

DeviceMedium::DeviceMedium(HostPath device, std::string fileSystem, bool needsLoopDevice)
    : m_device(std::move(device)),
      m_fileSystem(std::move(fileSystem)),
      m_needsLoopDevice(needsLoopDevice) {}

DeviceMedium::~DeviceMedium() {
    std::ignore = unmount(Unmount::Forced);
}

Result<HostPath> DeviceMedium::mount() {
    if (m_mountedAt)
        return *m_mountedAt;
    HostPath folder = TRY(prepareMountFolder(m_device));
    if (auto mounted = mountDevice(m_device, folder, m_fileSystem, m_needsLoopDevice); !mounted) {
        ::rmdir(folder.bytes.c_str());
        return fail(mounted.error());
    }
    m_mountedAt = folder;
    return folder;
}

Result<void> DeviceMedium::unmount(Unmount how) {
    if (!m_mountedAt)
        return {};
    const char* folder = m_mountedAt->bytes.c_str();
    const int flags = UMOUNT_NOFOLLOW | (how == Unmount::Forced ? MNT_DETACH : 0);
    // EINVAL or ENOENT: somebody else has unmounted it.
    if (::umount2(folder, flags) != 0 && errno != EINVAL && errno != ENOENT)
        return fail(Error::posix(errno, "unmount " + m_device.bytes));
    ::rmdir(folder);
    m_mountedAt.reset();
    return {};
}

} // namespace portavo
