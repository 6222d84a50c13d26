/*
 * Makes the Unix stream sockets of named services, connects to them and asks the kernel who is at
 * the other end. Both directions first locate the path and then pass the kernel a short address
 * that leads through an open descriptor, so that descriptor must stay open until bind() or
 * connect() has returned.
 */
#include "platform/ipc/Socket.h"

#include "platform/files/Resolve.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>

namespace portavo::ipc::sockets {
namespace {

constexpr std::string_view runFolder = "/private/var/run/";

Result<FileDescriptor> openSocket(int flags) {
    FileDescriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | flags, 0));
    TRY(files::check(socket.get(), "open", "a socket"));
    return socket;
}

/// An address holds only about a hundred bytes, so it names the item through a descriptor.
Result<sockaddr_un> addressOf(const FileDescriptor& descriptor, const std::string& name = {}) {
    const std::string path = files::procPath(descriptor.get(), name);
    sockaddr_un address{.sun_family = AF_UNIX};
    // An equal length is refused too: copy() adds no terminator, so one of the zeros from the
    // initializer must remain after the path.
    if (path.size() >= sizeof address.sun_path)
        return fail(Error::posix(ENAMETOOLONG, name));
    path.copy(address.sun_path, path.size());
    return address;
}

const sockaddr* generic(const sockaddr_un& address) {
    return reinterpret_cast<const sockaddr*>(&address);
}

} // namespace

Path pathOfService(std::string_view service) {
    return Path(runFolder) / service;
}

Path folderOfUser(std::uint32_t user) {
    return (Path(runFolder) / "user" / std::to_string(user)).asFolder();
}

Result<FileDescriptor> listenAt(const Path& path) {
    TRY(files::createFolders(path.parent()));
    // bind() fails if the name exists, even when it is a socket whose process has ended.
    TRY(files::removeIfPresent(path));
    const files::Place place = TRY(files::locate(path, files::Intent::Write));
    const sockaddr_un address = TRY(addressOf(place.folder, place.name));

    FileDescriptor socket = TRY(openSocket(0));
    TRY(files::check(::bind(socket.get(), generic(address), sizeof address), "bind", path));
    // The umask may have removed the write permission that connecting requires. Until listen()
    // below, clients are refused in any case.
    TRY(files::setMode(path, 0666));
    TRY(files::check(::listen(socket.get(), SOMAXCONN), "listen at", path));
    return socket;
}

Result<FileDescriptor> connectTo(const Path& path) {
    // The kernel would follow a link in the socket's place out of the root.
    const files::Place place = TRY(files::locate(path, files::Intent::Read));
    // O_PATH can open a socket item, which a plain open cannot. The connection then goes to this
    // very item, even if its name is given to another meanwhile.
    const FileDescriptor item(
        ::openat(place.folder.get(), place.name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    TRY(files::check(item.get(), "open", path));
    const sockaddr_un address = TRY(addressOf(item));

    FileDescriptor socket = TRY(openSocket(SOCK_NONBLOCK));
    // When the listener's queue is full, a non-blocking Unix socket gets EAGAIN here instead of
    // waiting.
    TRY(files::check(::connect(socket.get(), generic(address), sizeof address), "connect to",
                     path));
    return socket;
}

// The kernel recorded these credentials when the connection was set up, so a later change of the
// peer's user does not show.
Result<Peer> peerOf(const FileDescriptor& socket) {
    ucred credentials{};
    socklen_t size = sizeof credentials;
    TRY(files::check(::getsockopt(socket.get(), SOL_SOCKET, SO_PEERCRED, &credentials, &size),
                     "identify", "the peer"));
    return Peer{credentials.pid, credentials.uid};
}

Result<FileDescriptor> peerProcessOf(const FileDescriptor& socket) {
    // Older headers lack it; a kernel that knows it not refuses the option.
#ifndef SO_PEERPIDFD
    constexpr int SO_PEERPIDFD = 77;
#endif
    int process = -1;
    socklen_t size = sizeof process;
    TRY(files::check(::getsockopt(socket.get(), SOL_SOCKET, SO_PEERPIDFD, &process, &size), "hold",
                     "the peer's process"));
    // The kernel opened this descriptor for the caller, so the returned object takes over closing
    // it.
    return FileDescriptor(process);
}

} // namespace portavo::ipc::sockets
