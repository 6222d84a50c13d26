#pragma once

#include "platform/base/Result.h"
#include "platform/base/Service.h"
#include "platform/files/Path.h"

#include <cstdint>
#include <optional>

namespace portavo {

/// Lumendex, the search index. There is none here. Thread-safe.
class SearchIndex : public Service<SearchIndex> {
public:
    /// Between begin() and end() the target is not indexed in the ordinary way: each copied file
    /// is handed in instead. Any call may be slow, and cancel() may come during another.
    class CopySession {
    public:
        virtual ~CopySession() = default;

        virtual Result<void> begin() = 0;
        virtual Result<void> indexFile(const Path& file) = 0;
        virtual void enterUserDirectory(const Path& home, const Path& newHome) = 0;
        virtual void leaveUserDirectory(const Path& home, const Path& newHome) = 0;
        virtual void cancel() = 0;
        virtual Result<void> end() = 0;
    };

    static std::shared_ptr<SearchIndex> createDefault();

    virtual bool isAvailable() const = 0;
    /// Null if the index is not available.
    virtual std::shared_ptr<CopySession> createCopySession(const std::optional<Path>& sourceRoot,
                                                           const Path& targetRoot) = 0;
    /// How many files handed to the store of that root still wait to be indexed.
    virtual std::uint64_t migrationFilesInFlight(const Path& root) const = 0;
};

} // namespace portavo
