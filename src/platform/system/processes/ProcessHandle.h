#pragma once

#include "platform/base/queues/Clock.h"
#include "platform/files/FileDescriptor.h"

namespace portavo {

/// A process by a descriptor of its own, which never comes to mean another process, as its
/// number can once it has ended. A Process hands one out, made from its own; there is none by a
/// number, which may name another process by the time it is opened. Thread-safe.
class ProcessHandle {
public:
    ProcessHandle() = default;
    /// One that the system gave as a descriptor of a process, as for a connection's peer.
    static ProcessHandle adopt(FileDescriptor descriptor) {
        return ProcessHandle(std::move(descriptor));
    }

    explicit operator bool() const { return static_cast<bool>(m_descriptor); }

    /// Does nothing once the process has ended, or for an empty handle.
    void signal(int number) const;
    /// Waits up to `limit` for the process to end; whether it has. True for an empty handle.
    bool waitFor(Seconds limit) const;

private:
    friend class Process;
    explicit ProcessHandle(FileDescriptor descriptor) : m_descriptor(std::move(descriptor)) {}

    FileDescriptor m_descriptor;
};

} // namespace portavo
