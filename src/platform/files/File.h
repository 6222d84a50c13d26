#pragma once

#include "platform/files/FileDescriptor.h"
#include "platform/files/Files.h"

#include <span>

namespace portavo::files {

/// An open regular file, for contents too large to hold at once.
class File {
public:
    static Result<File> openForReading(const Path& path);
    /// Fails with EEXIST.
    static Result<File> create(const Path& path, unsigned mode = 0644);
    /// Creates the file if need be.
    static Result<File> openForAppending(const Path& path, unsigned mode = 0644);

    /// 0 at the end of the file.
    Result<std::size_t> read(std::span<char> buffer);
    Result<void> write(std::string_view bytes);
    Result<void> sync();
    Result<Status> status() const;

    int descriptor() const { return m_descriptor.get(); }

private:
    File(FileDescriptor descriptor, Path path);
    static Result<File> openForWriting(const Path& path, int flags, unsigned mode);

    FileDescriptor m_descriptor;
    Path m_path;
};

} // namespace portavo::files
