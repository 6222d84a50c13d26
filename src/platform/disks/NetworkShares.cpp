/*
 * Mounts SMB shares by running one smbnetfs process per share on a private folder below
 * /run/portavo/shares, then anchoring the share's subfolder of that mount at the path the caller
 * chose. A mount goes through prepare, start and the anchor in that order, and enters the map only
 * when all three have succeeded. Unmounting takes the entry out, drops the anchor and then stops
 * the file system, and puts the entry back if the file system will not go. Each private folder
 * also records two process numbers, through which a later process finds and clears what a killed
 * one left.
 */
#include "platform/disks/NetworkShares.h"

#include "platform/base/Format.h"
#include "platform/base/Log.h"
#include "platform/base/Uuid.h"
#include "platform/base/text/Text.h"
#include "platform/files/Anchor.h"
#include "platform/files/Files.h"
#include "platform/security/SystemKeychain.h"
#include "platform/system/processes/Process.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

namespace portavo {
namespace {

using namespace std::chrono_literals;

// Each mount has a folder of its own here, which only root can enter: the FUSE mount and the
// configuration of its file system, whose password file is 0600.
const HostPath sharesFolder("/run/portavo/shares");
const HostPath smbFileSystem("/usr/bin/smbnetfs");
// The longest waits for a new file system to appear in the mount table, for smbnetfs to hear from
// a server, and for a busy file system to become free.
constexpr auto mountTimeLimit = 15s;
constexpr auto serverTimeLimit = 10s;
constexpr auto busyTimeLimit = 2s;
constexpr std::uint16_t smbPort = 445;
constexpr char ownerFileName[] = "owner";
constexpr char fileSystemProcessFileName[] = "filesystem";

// A dot name joined to a folder would lead to the folder itself or to its parent, outside the
// share's own place.
bool isPlainComponent(std::string_view name) {
    return Path::isComponent(name) && name != "." && name != "..";
}

/// For the configuration's quoted strings, which take a backslash before a quote or a backslash.
std::string configString(std::string_view text) {
    std::string result = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\')
            result += '\\';
        result += c;
    }
    return result + '"';
}

// The bytes are taken as unsigned because a signed char from 0x80 up, as in UTF-8 text, would be
// negative and count as below 0x20.
bool hasControlCharacters(std::string_view text) {
    return std::ranges::any_of(text, [](unsigned char c) { return c < 0x20 || c == 0x7f; });
}

// Components "docs" and "2024" give "docs/2024", without a slash in front, which suits both the
// auth entry and the folder below the host.
std::string shareComponents(const Url& share) {
    std::string joined;
    for (const std::string& component : share.path.components())
        joined += (joined.empty() ? "" : "/") + component;
    return joined;
}

// Looks the folder up in the kernel's mount table, which does not touch the file system itself and
// so cannot hang on a server. In "36 35 0:45 / /run/x/fs rw - fuse.smbnetfs ..." the fifth field
// is the mount point, and the type follows the " - ".
bool isFuseMountedAt(const HostPath& folder) {
    std::ifstream mounts("/proc/self/mountinfo");
    for (std::string line; std::getline(mounts, line);) {
        std::istringstream fields(line);
        std::string id, parent, device, root, mountPoint;
        fields >> id >> parent >> device >> root >> mountPoint;
        if (mountPoint != folder.bytes)
            continue;
        const auto separator = line.find(" - ");
        if (separator != std::string::npos && line.compare(separator + 3, 5, "fuse.") == 0)
            return true;
    }
    return false;
}

// Goes into whatever is still mounted below the folder, where it would delete the files on the
// server, so callers unmount first. Errors are dropped, since a folder that stays behind is tried
// again by a later sweep.
void removeTree(const HostPath& folder) {
    std::error_code ignored;
    std::filesystem::remove_all(folder.bytes, ignored);
}

/// Whether something listens on the port of that server, within a few seconds.
bool answersOnPort(const std::string& server, std::uint16_t port) {
    // The address family stays unspecified, so IPv4 and IPv6 addresses are both tried, in the
    // order the resolver gives them.
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(server.c_str(), std::to_string(port).c_str(), &hints, &found) != 0)
        return false;
    bool answered = false;
    for (addrinfo* each = found; each && !answered; each = each->ai_next) {
        const int socket =
            ::socket(each->ai_family, each->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (socket < 0)
            continue;
        if (::connect(socket, each->ai_addr, each->ai_addrlen) == 0) {
            answered = true;
        } else if (errno == EINPROGRESS) {
            // A socket turns writable when the connection is refused too, so SO_ERROR decides. The
            // 3000 ms hold for each address: two silent ones take six seconds.
            pollfd waiting{.fd = socket, .events = POLLOUT, .revents = 0};
            int error = 0;
            socklen_t size = sizeof error;
            answered = ::poll(&waiting, 1, 3000) == 1 &&
                       ::getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
        }
        ::close(socket);
    }
    ::freeaddrinfo(found);
    return answered;
}

class SmbShares final : public NetworkShares, public std::enable_shared_from_this<SmbShares> {
public:
    // The sweep runs before this object has made any folder of its own.
    SmbShares() {
        sweepLeftovers();
        atProcessExit([this] { releaseAtExit(); });
    }

    // Only an SMB server is tried here; another scheme passes, and mountShare refuses it. A host
    // with control characters counts as unreachable without being looked up.
    Result<Credentials> openSession(const Url& share) const override {
        if (share.scheme == smbScheme && (hasControlCharacters(share.host) ||
                                          !answersOnPort(share.host, share.port.value_or(smbPort))))
            return fail(Error::posix(EHOSTUNREACH, "reach " + share.description()));
        // Either part in the address is enough to pass the keychain by.
        if (!share.user.empty() || !share.password.empty())
            return Credentials{.user = share.user, .password = share.password};
        Url bare = share;
        bare.user.clear();
        bare.password.clear();
        if (auto stored = SystemKeychain::shared()->credentialForServer(bare.string()))
            return Credentials{.user = stored->user, .password = stored->secret};
        return Credentials{};
    }

    // Checks everything that needs no server first, so that a refused request leaves neither a
    // folder nor a process behind. A failure of start or of the anchor is undone by abandon before
    // it is reported.
    Result<Path> mountShare(const Url& share, const Path& folder,
                            const Credentials& credentials) override {
        if (share.scheme == dfpScheme)
            return fail(Error::posix(ENOTSUP, "mount " + share.description() +
                                                  ": shares of that protocol cannot be had here"));
        if (share.scheme != smbScheme)
            return fail(Error::posix(EPROTONOSUPPORT, "mount " + share.description()));
        if (!isUsableShareURL(share))
            return fail(Error::posix(EINVAL, "mount " + share.description()));
        if (hasControlCharacters(credentials.user) || hasControlCharacters(credentials.password))
            return fail(Error::posix(EINVAL, "mount " + share.description() +
                                                 " with credentials that hold control characters"));
        if (!files::isFolder(folder))
            return fail(Error::posix(ENOTDIR, "mount at " + folder.string()));

        // The folder form is the key of the map; every lookup converts its path the same way, or
        // it would miss the entry.
        Path mountPoint = folder.asFolder();
        if (isMountPoint(mountPoint))
            return fail(Error::posix(EBUSY, "mount at " + mountPoint.string()));

        auto mount = std::make_unique<Mount>();
        // The address is kept without user and password, because serverURLForMountPoint hands it
        // out.
        mount->share = Url{.scheme = share.scheme, .host = share.host, .path = share.path};
        mount->share.port = share.port;
        // A fresh name for each mount keeps two mounts of one share apart, each with its own
        // process and password file.
        mount->folder = sharesFolder / uuid::generate();
        TRY(prepare(*mount, credentials));
        if (auto started = start(*mount); !started) {
            abandon(*mount);
            return fail(started.error());
        }
        auto anchor = files::Anchor::create(mountPoint, mount->shareFolder());
        if (!anchor) {
            abandon(*mount);
            return fail(anchor.error());
        }
        mount->anchor.emplace(std::move(*anchor));
        // Locked only now, since starting the file system can take many seconds in which other
        // threads still ask for mount points.
        const std::lock_guard lock(m_mutex);
        m_mounts.emplace(mountPoint, std::move(mount));
        return mountPoint;
    }

    Result<std::vector<Path>> mountURL(const Url& share) override {
        if (!isUsableShareURL(share))
            return fail(Error::posix(EINVAL, "mount " + share.description()));
        // The share's name, numbered when another volume has it.
        const std::string name = share.path.components().back();
        // With "docs" taken the loop tries "docs 1", then "docs 2", until a name is neither
        // present nor a mount point.
        Path folder = Path("/Volumes") / Path(name);
        for (int number = 1; files::isPresent(folder) || isMountPoint(folder.asFolder()); ++number)
            folder = Path("/Volumes") / Path(fmt::format("{} {}", name, number));
        // Comes before the folder is made, so that a server that does not answer leaves no empty
        // folder in /Volumes.
        const Credentials credentials = TRY(openSession(share));
        TRY(files::createFolders(folder, 0755));
        auto mounted = mountShare(share, folder, credentials);
        if (!mounted) {
            // Whether the folder could be removed does not matter to the caller, who gets the
            // reason the mount failed.
            std::ignore = files::removeEmptyFolder(folder);
            return fail(mounted.error());
        }
        return std::vector<Path>{*mounted};
    }

    Result<void> unmount(const Path& mountPoint, Unmount how) override {
        std::unique_ptr<Mount> mount;
        {
            const std::lock_guard lock(m_mutex);
            const auto found = m_mounts.find(mountPoint.asFolder());
            if (found == m_mounts.end())
                return {};
            // Once the entry is out of the map this call alone owns the mount, so stop can wait
            // without the lock. Until it ends, the other methods no longer see the path as
            // mounted.
            mount = std::move(found->second);
            m_mounts.erase(found);
        }
        // Nothing new is opened through the folder while the file system goes.
        mount->anchor.reset();
        if (auto stopped = stop(*mount, how); !stopped) {
            // The file system is still there, so the folder is anchored to it again. The entry
            // returns to the map even when that fails, so that a later unmount or the process's
            // exit can still reach it.
            auto anchor = files::Anchor::create(mountPoint.asFolder(), mount->shareFolder());
            if (anchor)
                mount->anchor.emplace(std::move(*anchor));
            const std::lock_guard lock(m_mutex);
            m_mounts.emplace(mountPoint.asFolder(), std::move(mount));
            return stopped;
        }
        return {};
    }

    std::optional<Url> serverURLForMountPoint(const Path& path) const override {
        const std::lock_guard lock(m_mutex);
        for (const auto& [mountPoint, mount] : m_mounts)
            if (path.asFolder().isAtOrBelow(mountPoint))
                return mount->share;
        return std::nullopt;
    }

    bool isMountPoint(const Path& path) const override {
        const std::lock_guard lock(m_mutex);
        return m_mounts.contains(path.asFolder());
    }

    std::vector<Path> mountPoints() const override {
        const std::lock_guard lock(m_mutex);
        std::vector<Path> paths;
        paths.reserve(m_mounts.size());
        for (const auto& [mountPoint, mount] : m_mounts)
            paths.push_back(mountPoint);
        return paths;
    }

    std::optional<std::string> schemeForServer(const std::string& server) const override {
        if (server.empty() || hasControlCharacters(server))
            return std::nullopt;
        // The second port is tried only when the first gave no answer, so a server with one silent
        // address costs both waits, about six seconds.
        if (answersOnPort(server, smbPort) || answersOnPort(server, 139))
            return std::string(smbScheme);
        return std::nullopt;
    }

private:
    // One mounted share and its private folder, which holds the mount "fs", the "home" given to
    // smbnetfs and the two number files.
    struct Mount {
        Url share;
        HostPath folder;
        // Empty until start has launched smbnetfs, which is why stop and releaseAtExit test it.
        std::optional<Process> process;
        std::optional<files::Anchor> anchor;
        // Shared with the output callbacks, which hold it themselves and so do not depend on how
        // long the Mount lives.
        std::shared_ptr<Guarded<std::string>> output = std::make_shared<Guarded<std::string>>();

        HostPath fileSystem() const { return folder / "fs"; }
        HostPath home() const { return folder / "home"; }
        HostPath configuration() const { return home() / ".smb"; }
        // Smbnetfs shows servers as folders and their shares below them: host "nas" with path
        // "docs/2024" gives "fs/nas/docs/2024".
        HostPath shareFolder() const { return fileSystem() / share.host / shareComponents(share); }
    };

    static Result<void> prepare(Mount& mount, const Credentials& credentials) {
        // Parents come first because mkdir makes one level only. EEXIST is accepted, since the
        // first two folders are common to all mounts.
        for (const HostPath& each : {HostPath("/run/portavo"), sharesFolder, mount.folder})
            if (::mkdir(each.bytes.c_str(), 0700) != 0 && errno != EEXIST)
                return fail(Error::posix(errno, "create " + each.bytes));
        // Which process the mount is, so that another can clear it away once that one is gone.
        TRY(writeFile(mount.folder / ownerFileName, std::to_string(::getpid()), 0600));
        for (const HostPath& each : {mount.fileSystem(), mount.home(), mount.configuration()})
            if (::mkdir(each.bytes.c_str(), 0700) != 0 && errno != EEXIST)
                return fail(Error::posix(errno, "create " + each.bytes));

        const HostPath configuration = mount.configuration();
        std::string client = "[global]\n  client min protocol = SMB2\n";
        // Written only when the address names a port; otherwise the library's own choice stands.
        if (mount.share.port)
            client += fmt::format("  smb ports = {}\n", *mount.share.port);
        // Only the share's own entry: the password is for that share alone.
        const std::string auth = fmt::format(
            "auth {} {} {}\n", configString(mount.share.host + "/" + shareComponents(mount.share)),
            configString(credentials.user.empty() ? "guest" : credentials.user),
            configString(credentials.password));
        // The time limit is given in milliseconds, so 10s is written as 10000. The include names
        // the password file by its full path.
        const std::string settings =
            fmt::format("include {}\nsmb_query_browsers false\nsmb_timeout {}\n",
                        configString((configuration / "smbnetfs.auth").bytes),
                        std::chrono::milliseconds(serverTimeLimit).count());
        TRY(writeFile(configuration / "smb.conf", client, 0600));
        TRY(writeFile(configuration / "smbnetfs.auth", auth, 0600));
        TRY(writeFile(configuration / "smbnetfs.conf", settings, 0600));
        return {};
    }

    // Replaces the file's contents. A write that comes up short counts as a failure, so no
    // half-written configuration is taken for a whole one.
    static Result<void> writeFile(const HostPath& file, std::string_view contents, mode_t mode) {
        // O_NOFOLLOW refuses a symbolic link in the file's place. The fchmod that follows sets the
        // exact mode, because open applies the umask and leaves the mode of an existing file
        // alone.
        const int descriptor =
            ::open(file.bytes.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode);
        if (descriptor < 0)
            return fail(Error::posix(errno, "create " + file.bytes));
        ::fchmod(descriptor, mode);
        const bool written = ::write(descriptor, contents.data(), contents.size()) ==
                             static_cast<ssize_t>(contents.size());
        ::close(descriptor);
        if (!written)
            return fail(Error::posix(EIO, "write " + file.bytes));
        return {};
    }

    // Launches smbnetfs, waits for its mount to appear and then reads the share once. On failure
    // it leaves the process and mount as they are; the caller must call abandon.
    static Result<void> start(Mount& mount) {
        auto output = mount.output;
        // "-f" keeps smbnetfs in the foreground, so the process held here is the file system
        // itself and can be signalled and waited for. HOME leads the SMB library to the smb.conf
        // written by prepare.
        auto process = Process::start(
            {.program = smbFileSystem,
             .arguments = {mount.fileSystem().bytes, "-f", "-o",
                           "config=" + (mount.configuration() / "smbnetfs.conf").bytes},
             .environment = {{"HOME", mount.home().bytes}},
             .onOutput =
                 [output](std::string_view bytes) {
                     output->with([&](std::string& text) { text += bytes; });
                 },
             .onErrorOutput =
                 [output](std::string_view bytes) {
                     output->with([&](std::string& text) { text += bytes; });
                 }});
        if (!process)
            return fail(process.error());
        mount.process.emplace(std::move(*process));
        // Written before the wait, so that a sweep can find the process even if this one is killed
        // while the mount is still coming up.
        TRY(writeFile(mount.folder / fileSystemProcessFileName, std::to_string(mount.process->id()),
                      0600));

        const auto deadline = std::chrono::steady_clock::now() + mountTimeLimit;
        while (!isFuseMountedAt(mount.fileSystem())) {
            // A process that has ended, for instance over a bad configuration, stops the wait at
            // once instead of after 15 seconds, and its output goes into the error.
            if (!mount.process->isRunning() || std::chrono::steady_clock::now() > deadline)
                return fail(PlatformError::Failed,
                            fmt::format("The file system for {} did not start: {}",
                                        mount.share.description(), text::trimmed(output->get())));
            std::this_thread::sleep_for(20ms);
        }
        // A look at the folder tells nothing; reading it reaches the server, which tells whether
        // the share and the credentials are good.
        errno = 0;
        DIR* listing = ::opendir(mount.shareFolder().bytes.c_str());
        if (listing) {
            // readdir answers null both at the end of a folder and on an error, and only errno
            // tells them apart; an empty share must pass.
            errno = 0;
            (void)::readdir(listing);
            // closedir may change errno, so the result of the read is carried across it.
            const int reason = errno;
            ::closedir(listing);
            errno = reason;
        }
        if (!listing || errno != 0) {
            // EIO and ENOENT are reported as an unreachable host; any other reason, such as
            // EACCES, goes to the caller unchanged.
            const int reason = errno == EIO || errno == ENOENT ? EHOSTUNREACH : errno;
            return fail(Error::posix(reason, "reach " + mount.share.description()));
        }
        return {};
    }

    /// Unmounts the file system, ends its process and removes its folder with the password.
    static Result<void> stop(Mount& mount, Unmount how) {
        const HostPath fileSystem = mount.fileSystem();
        // Nothing is mounted when start failed early; then only the process and the folder are
        // left to clear.
        if (isFuseMountedAt(fileSystem)) {
            // MNT_DETACH takes the mount out of the tree even while files in it are open; without
            // it such a mount gives EBUSY.
            const int flags = UMOUNT_NOFOLLOW | (how == Unmount::Forced ? MNT_DETACH : 0);
            // A file that was just closed may hold the file system for a moment longer.
            const auto deadline = std::chrono::steady_clock::now() + busyTimeLimit;
            // EINVAL and ENOENT mean that nothing is mounted there any more, which is the goal.
            while (::umount2(fileSystem.bytes.c_str(), flags) != 0 && errno != EINVAL &&
                   errno != ENOENT) {
                // Only EBUSY is worth another try, every 50 ms for up to two seconds. Returning
                // here leaves the process and folder untouched, so unmount can put the mount back
                // in service.
                if (errno != EBUSY || std::chrono::steady_clock::now() > deadline)
                    return fail(Error::posix(errno, "unmount " + mount.share.description()));
                std::this_thread::sleep_for(50ms);
            }
        }
        if (mount.process) {
            // A FUSE process ends by itself once its mount is gone. If it does not, SIGTERM
            // follows after five seconds and SIGKILL after five more; the last wait has no limit.
            if (!mount.process->waitFor(Seconds(5))) {
                mount.process->signal(SIGTERM);
                if (!mount.process->waitFor(Seconds(5)))
                    mount.process->signal(SIGKILL);
                mount.process->wait();
            }
            mount.process.reset();
        }
        // Must stay after the unmount, or the removal would reach into the share.
        removeTree(mount.folder);
        return {};
    }

    /// Stops the file system of a mount that failed. The caller reports why it failed; a file
    /// system that will not go is only logged, and the next start sweeps it away.
    static void abandon(Mount& mount) {
        if (auto stopped = stop(mount, Unmount::Forced); !stopped)
            Log::write(LogLevel::Warning, fmt::format("Cannot stop the file system for {}: {}",
                                                      mount.share.description(), stopped.error()));
    }

    /// Clears away what a process that was killed left: its mounts, the processes of their file
    /// systems, and their folders with the passwords. A folder without an owner is one that is
    /// being made, unless it is older than a minute.
    static void sweepLeftovers() {
        std::error_code failed;
        // With the error code, a shares folder that does not exist yet gives an empty loop instead
        // of an exception.
        for (const auto& entry : std::filesystem::directory_iterator(sharesFolder.bytes, failed)) {
            const HostPath folder(entry.path().string());
            const auto owner = numberIn(folder / ownerFileName);
            // Signal 0 sends nothing and only asks whether the process exists; EPERM means that it
            // does but belongs to someone else.
            if (owner && (::kill(*owner, 0) == 0 || errno == EPERM))
                continue;
            if (!owner) {
                // The owner file is written just after the folder is made, so a young folder
                // without one may belong to a mount in progress in another process.
                struct stat status{};
                if (::stat(folder.bytes.c_str(), &status) != 0 ||
                    std::time(nullptr) - status.st_mtime < 60)
                    continue;
            }
            ::umount2((folder / "fs").bytes.c_str(), MNT_DETACH | UMOUNT_NOFOLLOW);
            // Only the file system of this very folder: the number may have been reused.
            if (const auto process = numberIn(folder / fileSystemProcessFileName);
                process && *process > 1 && isFileSystemOf(*process, folder))
                ::kill(*process, SIGTERM);
            removeTree(folder);
        }
    }

    // Arguments in cmdline each end in a zero byte. Matching that byte too compares to the end of
    // the argument, so a program or folder with a longer name does not pass. A process that is
    // gone gives an empty line and false.
    static bool isFileSystemOf(pid_t process, const HostPath& folder) {
        std::ifstream stream(fmt::format("/proc/{}/cmdline", process));
        const std::string line(std::istreambuf_iterator<char>(stream), {});
        return line.starts_with(smbFileSystem.bytes + '\0') &&
               line.contains((folder / "fs").bytes + '\0');
    }

    // Zero and negative numbers are refused because kill takes them for whole groups of processes.
    static std::optional<pid_t> numberIn(const HostPath& file) {
        std::ifstream stream(file.bytes);
        long number = 0;
        if (!(stream >> number) || number <= 0)
            return std::nullopt;
        return static_cast<pid_t>(number);
    }

    // Unlike stop it waits for nothing, so that a hanging server cannot hold up the exit: it
    // detaches each mount, signals its process and removes the folder with the password.
    void releaseAtExit() {
        const std::lock_guard lock(m_mutex);
        for (auto& [mountPoint, mount] : m_mounts) {
            ::umount2(mount->fileSystem().bytes.c_str(), MNT_DETACH | UMOUNT_NOFOLLOW);
            if (mount->process)
                mount->process->signal(SIGTERM);
            removeTree(mount->folder);
        }
    }

    // Guards the map. It is not recursive, so code that holds it must not call isMountPoint or
    // another method that locks.
    mutable std::mutex m_mutex;
    // Keyed by mount point in folder form. An entry is a mount that started and was anchored; its
    // anchor is empty only if it could not be restored after a failed unmount.
    std::map<Path, std::unique_ptr<Mount>> m_mounts;
};

} // namespace

// The host and the components become folder names below the private mount and words in the auth
// file, so each must be plain. A path without components names no share and is refused, which also
// lets mountURL take the last component unchecked.
bool NetworkShares::isUsableShareURL(const Url& share) {
    const std::string& host = share.host;
    if (host.empty() || !isPlainComponent(host) || hasControlCharacters(host))
        return false;
    const std::vector<std::string> components = share.path.components();
    return !components.empty() && std::ranges::all_of(components, [](const std::string& name) {
        return isPlainComponent(name) && !hasControlCharacters(name);
    });
}

std::shared_ptr<NetworkShares> NetworkShares::createDefault() {
    return std::make_shared<SmbShares>();
}

} // namespace portavo
