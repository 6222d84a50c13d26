/*
 * Accepts connections on a Unix socket and offers each one to a delegate, on a thread that
 * resume() starts. The public create functions differ only in the path they hand to createAt(),
 * where the socket already listens, so early clients queue in the kernel. The destructor shuts the
 * socket down, which makes the blocked accept4() fail with EINVAL and so ends the loop.
 */
#include "platform/ipc/Listener.h"

#include "platform/ipc/Socket.h"
#include "platform/system/processes/Process.h"

#include <sys/socket.h>

namespace portavo::ipc {

Result<std::unique_ptr<Listener>> Listener::create(std::string_view service,
                                                   ListenerDelegate& delegate) {
    return createAt(sockets::pathOfService(service), delegate);
}

Result<std::unique_ptr<Listener>> Listener::createForCurrentUser(std::string_view service,
                                                                 ListenerDelegate& delegate) {
    return createAt(sockets::folderOfUser(effectiveUserId()) / service, delegate);
}

Result<std::unique_ptr<Listener>> Listener::createAt(const Path& socket,
                                                     ListenerDelegate& delegate) {
    FileDescriptor listening = TRY(sockets::listenAt(socket));
    return std::unique_ptr<Listener>(new Listener(std::move(listening), delegate));
}

// The parent is made first, without the mode and owner that are meant for the user's own folder.
Result<void> Listener::prepareForUser(files::Owner user) {
    const Path folder = sockets::folderOfUser(user.user);
    TRY(files::createFolders(folder.parent()));
    return files::createFolders(folder, 0700, user);
}

Listener::Listener(FileDescriptor socket, ListenerDelegate& delegate)
    : m_socket(std::move(socket)), m_delegate(delegate) {}

// The descriptor is closed only after the join, when the members are destroyed, so the thread
// cannot accept on a number that has been given to another file.
Listener::~Listener() {
    ::shutdown(m_socket.get(), SHUT_RDWR);
    if (m_thread.joinable())
        m_thread.join();
}

void Listener::resume() {
    // A repeated call does nothing; assigning to a joinable std::thread would terminate the
    // process.
    if (!m_thread.joinable())
        m_thread = std::thread(&Listener::acceptConnections, this);
}

void Listener::acceptConnections() {
    for (;;) {
        FileDescriptor socket(::accept4(m_socket.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (socket)
            offer(std::move(socket));
        else if (errno == EINVAL) // The socket was shut down.
            return;
        else // Out of descriptors, and nothing tells when there are some again.
            std::this_thread::sleep_for(100ms);
    }
}

void Listener::offer(FileDescriptor socket) {
    const auto connection = Connection::createAccepted(std::move(socket));
    // Holding the connection's queue keeps its calls and handlers back meanwhile.
    connection->queue().sync([&] {
        // A connection without a known peer is refused before the delegate is asked.
        if (!connection->peer() || !m_delegate.shouldAcceptNewConnection(*this, connection))
            connection->invalidate();
    });
}

} // namespace portavo::ipc
