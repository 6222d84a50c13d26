#pragma once

#include "platform/files/FileDescriptor.h"
#include "platform/ipc/Connection.h"

/// The sockets of named services. Private to the platform layer.
namespace portavo::ipc::sockets {

Path pathOfService(std::string_view service);
/// Only that user can make a socket there.
Path folderOfUser(std::uint32_t user);

/// Any user may connect to it.
Result<FileDescriptor> listenAt(const Path& path);
/// Never blocks, and neither does the socket.
Result<FileDescriptor> connectTo(const Path& path);
Result<Peer> peerOf(const FileDescriptor& socket);
/// A descriptor of the peer's process as it was when the connection was made, which never comes
/// to name another process. Fails on a system that gives none.
Result<FileDescriptor> peerProcessOf(const FileDescriptor& socket);

} // namespace portavo::ipc::sockets
