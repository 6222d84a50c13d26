#pragma once

#include "platform/files/FileDescriptor.h"

namespace portavo {

/// A process by a descriptor of its own, which never comes to mean another process, as its
/// number can once it has ended. It need not be a child of this one. Thread-safe.
class ProcessHandle {
public:
    ProcessHandle() = default;
    /// Empty if there is no such process.
    explicit ProcessHandle(int processId);

    /// Does nothing once the process has ended, or for an empty handle.
    void signal(int number) const;

private:
    FileDescriptor m_descriptor;
};

} // namespace portavo
