#pragma once

#include "platform/files/Metadata.h"

#include <atomic>

namespace portavo::files {

/// Copies single items that are no folders. One is shared by all the threads of a copy.
class ItemCopier {
public:
    struct Copied {
        Status status;
        /// The item is there with its contents, but lacks some of its metadata.
        std::optional<Error> blemish;
    };

    /// `destination` must not exist, and does not after a failure.
    Result<Copied> copy(const Node& source, const Status& status, const Node& destination);

    /// Ends the files under way with ECANCELED.
    void cancel() { m_isCanceled = true; }
    bool isCanceled() const { return m_isCanceled; }
    std::uint64_t bytesCopied() const { return m_bytesCopied; }

private:
    /// The fastest way that has not yet proved impossible between these two file systems.
    enum class Method { Clone, CopyRange, SendFile };

    Result<Copied> copyFile(const Node& source, const Node& destination);
    Result<void> copyContents(int from, int to, const Status& status);
    Result<void> copySparseContents(int from, int to, std::uint64_t size);
    Result<void> copyRange(int from, int to, std::uint64_t start, std::uint64_t end);
    long transfer(int from, int to, std::uint64_t offset, std::size_t length);

    std::atomic<Method> m_method = Method::Clone;
    std::atomic<bool> m_isCanceled = false;
    std::atomic<std::uint64_t> m_bytesCopied = 0;
};

} // namespace portavo::files
