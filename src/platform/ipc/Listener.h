#pragma once

#include "platform/base/Result.h"
#include "platform/files/FileDescriptor.h"
#include "platform/files/Files.h"

#include <memory>
#include <thread>

namespace portavo::ipc {

class Connection;
class Listener;

class ListenerDelegate {
public:
    virtual ~ListenerDelegate() = default;

    /// Called on the listener's own thread. To accept, export an object, keep the connection,
    /// resume it and answer true. Nothing is delivered before this returns.
    virtual bool shouldAcceptNewConnection(const Listener& listener,
                                           const std::shared_ptr<Connection>& connection) = 0;
};

/// Offers a named service to every user; its delegate decides who gets in. Clients that come
/// before resume() wait. The delegate must outlive it, and must not destroy it from its call.
class Listener {
public:
    /// Replaces the socket that an earlier process left, so only the root's holder may call it.
    static Result<std::unique_ptr<Listener>> create(std::string_view service,
                                                    ListenerDelegate& delegate);
    /// The instance of this process's user, which Connection::createForUser() reaches.
    static Result<std::unique_ptr<Listener>> createForCurrentUser(std::string_view service,
                                                                  ListenerDelegate& delegate);
    /// What the superuser does before it starts a process that calls createForCurrentUser().
    static Result<void> prepareForUser(files::Owner user);
    ~Listener();

    void resume();

private:
    static Result<std::unique_ptr<Listener>> createAt(const Path& socket,
                                                      ListenerDelegate& delegate);
    Listener(FileDescriptor socket, ListenerDelegate& delegate);
    void acceptConnections();
    void offer(FileDescriptor socket);

    const FileDescriptor m_socket;
    ListenerDelegate& m_delegate;
    std::thread m_thread;
};

} // namespace portavo::ipc
