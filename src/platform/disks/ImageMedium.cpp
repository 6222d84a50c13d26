/*
 * Reads an ext4 image's superblock, binds the image to a loop device and mounts it read-only in a
 * folder under /run/portavo. ImageMedium::open() needs its steps in order: the superblock first,
 * since its UUID picks the mount folder and its state the mount options, then the mount, then the
 * description that lies inside it. m_mountedAt is what tells whether the image is mounted: mount()
 * and unmount() return early by it, so the destructor can unmount in either state.
 */
#include "platform/disks/ImageMedium.h"

#include "platform/base/Format.h"
#include "platform/base/Uuid.h"
#include "platform/base/text/Text.h"
#include "platform/files/Anchor.h"
#include "platform/files/FileDescriptor.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <array>
#include <cstring>

namespace portavo {
namespace {

const HostPath mountFolders("/run/portavo");

constexpr off_t superblockOffset = 1024;
constexpr std::uint16_t ext4Magic = 0xEF53;
constexpr std::uint16_t cleanlyUnmounted = 0x0001;
// The same bit as the next constant, but of another word: this one is tested in the word at 0x60,
// the journal's in the word at 0x5C.
constexpr std::uint32_t needsRecoveryFeature = 0x0004;
constexpr std::uint32_t hasJournalFeature = 0x0004;

// Needs sizeof(T) readable bytes. Going from the last byte down leaves the first one lowest: 53 EF
// gives 0xEF, then 0xEF53.
template <typename T>
T littleEndian(const unsigned char* bytes) {
    T value = 0;
    for (std::size_t at = sizeof(T); at-- > 0;)
        value = static_cast<T>((value << 8) | bytes[at]);
    return value;
}

// Reads 16 bytes; the dashes before bytes 4, 6, 8 and 10 make groups of 8, 4, 4, 4 and 12 digits.
std::string uuidText(const unsigned char* bytes) {
    std::string hex;
    for (int at = 0; at < 16; ++at) {
        if (at == 4 || at == 6 || at == 8 || at == 10)
            hex += '-';
        hex += fmt::format("{:02X}", bytes[at]);
    }
    return hex;
}

/// The kernel gives a loop device's backing file its device number in its own encoding.
bool isSameDevice(std::uint64_t encoded, dev_t device) {
    // The minor number is split around the major one. Device 259:300 is encoded as 0x11032C: the
    // middle gives 0x103, which is 259, and 0x2C with 0x100 from the top gives 0x12C, which is
    // 300.
    const auto majorNumber = static_cast<unsigned>((encoded & 0xfff00) >> 8);
    const auto minorNumber = static_cast<unsigned>((encoded & 0xff) | ((encoded >> 12) & 0xfff00));
    return majorNumber == major(device) && minorNumber == minor(device);
}

/// The same for every process that serves this root, which lets one clear away the mount that a
/// killed one left behind.
Result<HostPath> prepareMountFolder(const Ext4Superblock& superblock) {
    const HostPath root = TRY(files::hostPath("/"));
    // The image's path plays no part in the name, so an image that was moved still gets the folder
    // it had before.
    HostPath folder = mountFolders / uuid::derive(root.bytes + "\nimage " + superblock.uuid);
    // The parent comes first, because mkdir() makes one level only.
    for (const HostPath& each : {mountFolders, folder})
        if (::mkdir(each.bytes.c_str(), 0700) != 0 && errno != EEXIST)
            return fail(Error::posix(errno, "create " + each.bytes));
    ::umount2(folder.bytes.c_str(), MNT_DETACH | UMOUNT_NOFOLLOW);
    // The result of the detach is ignored: usually nothing is mounted there, and the call then
    // fails.
    return folder;
}

/// A free loop device that reads the image. It lets itself go with its last mount, or when the
/// answer is closed without one.
Result<FileDescriptor> attachLoopDevice(const HostPath& image, HostPath& device) {
    // May close on return: once configured, the loop device holds its own reference to the file.
    const FileDescriptor file(::open(image.bytes.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file)
        return fail(Error::posix(errno, "open " + image.bytes));
    const FileDescriptor control(::open("/dev/loop-control", O_RDWR | O_CLOEXEC));
    if (!control)
        return fail(Error::posix(errno, "open /dev/loop-control"));

    // Another process may take the free device first.
    for (int attempt = 0; attempt < 16; ++attempt) {
        // This only names a free device and does not reserve it, so LOOP_CONFIGURE below may still
        // answer EBUSY; the next round then asks for another number.
        const int number = ::ioctl(control.get(), LOOP_CTL_GET_FREE);
        if (number < 0)
            return fail(Error::posix(errno, "find a free loop device"));
        device = HostPath(fmt::format("/dev/loop{}", number));
        // The caller must keep this descriptor open until the mount is made. With
        // LO_FLAGS_AUTOCLEAR, closing the last user detaches the image.
        FileDescriptor loop(::open(device.bytes.c_str(), O_RDONLY | O_CLOEXEC));
        if (!loop)
            return fail(Error::posix(errno, "open " + device.bytes));
        loop_config config{};
        config.fd = static_cast<std::uint32_t>(file.get());
        config.info.lo_flags = LO_FLAGS_READ_ONLY | LO_FLAGS_AUTOCLEAR;
        // A longer path is cut; the zeroed struct keeps the final null. The name is only
        // informative, as the descriptor says which file is read.
        std::strncpy(reinterpret_cast<char*>(config.info.lo_file_name), image.bytes.c_str(),
                     LO_NAME_SIZE - 1);
        if (::ioctl(loop.get(), LOOP_CONFIGURE, &config) == 0)
            return loop;
        if (errno != EBUSY)
            return fail(Error::posix(errno, "attach " + image.bytes));
    }
    return fail(Error::posix(EBUSY, "attach " + image.bytes));
}

} // namespace

Result<Ext4Superblock> readExt4Superblock(const HostPath& image) {
    const FileDescriptor file(::open(image.bytes.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file)
        return fail(Error::posix(errno, "open " + image.bytes));
    std::array<unsigned char, 1024> block{};
    // A short read, as of a file under 2048 bytes, counts as no file system, just like a wrong
    // magic number.
    if (::pread(file.get(), block.data(), block.size(), superblockOffset) !=
            static_cast<ssize_t>(block.size()) ||
        littleEndian<std::uint16_t>(&block[0x38]) != ext4Magic)
        return fail(PlatformError::Malformed, image.bytes + " holds no ext4 file system");

    Ext4Superblock superblock;
    superblock.uuid = uuidText(&block[0x68]);
    // A label that fills all 16 bytes has no final null, hence the bounded length.
    const std::string label(reinterpret_cast<const char*>(&block[0x78]),
                            strnlen(reinterpret_cast<const char*>(&block[0x78]), 16));
    // An empty label stays unset, so that open() falls back on the caller's name.
    if (!label.empty())
        superblock.label = label;
    const bool hasJournal = (littleEndian<std::uint32_t>(&block[0x5C]) & hasJournalFeature) != 0;
    const bool isClean = (littleEndian<std::uint16_t>(&block[0x3A]) & cleanlyUnmounted) != 0;
    const bool mustRecover =
        (littleEndian<std::uint32_t>(&block[0x60]) & needsRecoveryFeature) != 0;
    // Without a journal there is nothing to replay, so an unclean state alone does not count.
    superblock.needsRecovery = hasJournal && (mustRecover || !isClean);
    return superblock;
}

Result<std::unique_ptr<ImageMedium>> ImageMedium::open(const HostPath& image,
                                                       const std::string& name) {
    Ext4Superblock superblock = TRY(readExt4Superblock(image));
    // Copies the UUID and label, which must happen before the superblock is moved into the medium
    // below.
    DiskFacts facts{.name = usableVolumeName(superblock.label.value_or(name)),
                    .uuid = superblock.uuid,
                    .isDiskImage = true};
    auto medium = std::make_unique<ImageMedium>(image, std::move(superblock));
    // On failure the medium is destroyed here; its m_mountedAt is still unset, so the destructor
    // unmounts nothing.
    const HostPath folder = TRY(medium->mount());
    medium->m_facts = describedVolume(folder, std::move(facts));
    // Set again on the answer, so that the flag holds whatever describedVolume() makes of the
    // facts.
    medium->m_facts.isDiskImage = true;
    return medium;
}

// Compares inode and device instead of paths, so a hard link to an attached file counts too. Also
// answers false when the file or /sys/block cannot be read.
bool ImageMedium::isAttached(const HostPath& image) {
    struct stat file{};
    if (::stat(image.bytes.c_str(), &file) != 0)
        return false;
    struct CloseFolder {
        void operator()(DIR* folder) const { ::closedir(folder); }
    };
    const std::unique_ptr<DIR, CloseFolder> devices(::opendir("/sys/block"));
    if (!devices)
        return false;
    while (const dirent* entry = ::readdir(devices.get())) {
        if (std::strncmp(entry->d_name, "loop", 4) != 0)
            continue;
        const FileDescriptor loop(
            ::open(fmt::format("/dev/{}", entry->d_name).c_str(), O_RDONLY | O_CLOEXEC));
        loop_info64 info{};
        // Devices that cannot be opened are passed over, as are those with no file attached, for
        // which the status call fails.
        if (loop && ::ioctl(loop.get(), LOOP_GET_STATUS64, &info) == 0 &&
            info.lo_inode == file.st_ino && isSameDevice(info.lo_device, file.st_dev))
            return true;
    }
    return false;
}

ImageMedium::ImageMedium(HostPath image, Ext4Superblock superblock)
    : m_image(std::move(image)), m_superblock(std::move(superblock)) {}

ImageMedium::~ImageMedium() {
    std::ignore = unmount(Unmount::Forced);
}

Result<HostPath> ImageMedium::mount() {
    if (m_mountedAt)
        return *m_mountedAt;
    // Comes before the attaching, since it also detaches a mount left in that folder.
    HostPath folder = TRY(prepareMountFolder(m_superblock));
    HostPath device;
    auto loop = attachLoopDevice(m_image, device);
    if (!loop) {
        ::rmdir(folder.bytes.c_str());
        return fail(loop.error());
    }
    // Replaying the journal would write to the read-only device; "noload" makes ext4 leave it
    // alone.
    const char* options = m_superblock.needsRecovery ? "noload" : "";
    if (::mount(device.bytes.c_str(), folder.bytes.c_str(), "ext4",
                MS_RDONLY | MS_NOSUID | MS_NODEV, options) != 0) {
        // Kept now, because the cleanup calls may overwrite errno.
        const int error = errno;
        ::ioctl(loop->get(), LOOP_CLR_FD);
        ::rmdir(folder.bytes.c_str());
        return fail(PlatformError::Malformed,
                    fmt::format("Cannot mount the image {}: {}", m_image, std::strerror(error)));
    }
    // From here the mount alone keeps the loop device in use, as `loop` closes on return.
    m_mountedAt = folder;
    m_loopDevice = device;
    return folder;
}

Result<void> ImageMedium::unmount(Unmount how) {
    if (!m_mountedAt)
        return {};
    // Points into m_mountedAt, which must therefore not be reset before the rmdir() below.
    const char* folder = m_mountedAt->bytes.c_str();
    // A forced unmount detaches even while files are open; otherwise that fails and the medium
    // stays mounted. EINVAL and ENOENT pass below, since the mount is then gone already.
    const int flags = UMOUNT_NOFOLLOW | (how == Unmount::Forced ? MNT_DETACH : 0);
    if (::umount2(folder, flags) != 0 && errno != EINVAL && errno != ENOENT)
        return fail(Error::posix(errno, "unmount " + m_image.bytes));
    ::rmdir(folder);
    m_mountedAt.reset();
    // The loop device clears itself once its last user has gone, which the kernel may finish a
    // moment after the unmount returns; until then the image cannot be attached again.
    const std::string backing =
        "/sys/block/" + m_loopDevice.bytes.substr(m_loopDevice.bytes.rfind('/') + 1) + "/loop";
    // For "/dev/loop7" this watches "/sys/block/loop7/loop", for 200 times 10 ms, about two
    // seconds. Running out of time is no error: files still open after a forced unmount can hold
    // the device longer.
    for (int wait = 0; wait < 200 && ::access(backing.c_str(), F_OK) == 0; ++wait)
        ::usleep(10'000);
    return {};
}

} // namespace portavo
