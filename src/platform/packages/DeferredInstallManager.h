#pragma once

#include "platform/base/Result.h"
#include "platform/files/Path.h"

#include <memory>
#include <string>
#include <vector>

namespace portavo {

/// Stages files that cannot be replaced while the system runs, and puts them in place at the next
/// start-up. Each owner has a staging root of its own, which outlives the process.
/// An object never changes, so any thread may use it.
class DeferredInstallManager {
public:
    /// Makes the owner's staging root or takes it up again. Owners come one at a time, so what
    /// earlier ones staged and never handed over is removed.
    static Result<std::shared_ptr<DeferredInstallManager>> open(const std::string& owner);
    /// Null if the owner has no staging root.
    static std::shared_ptr<DeferredInstallManager> find(const std::string& owner);

    const std::string& owner() const { return m_owner; }
    /// The folder that stands for "/".
    Path rootPath() const;

    /// Hands staged files and links over, by the paths they are to get, in place of any earlier
    /// list. They and the list are on the disk when this returns.
    Result<void> prepareWithDeferredFileList(const std::vector<Path>& destinations) const;
    /// Drops what was staged, also if it was handed over.
    Result<void> discard() const;

    /// For start-up: puts in place what was handed over, the oldest list first. Each file is
    /// replaced in one step, and a call that was killed is finished by the next. Answers an error
    /// for each file that could not be placed; such a file stays staged, but is off the list.
    static std::vector<Error> placeDeferredFiles();

private:
    explicit DeferredInstallManager(std::string owner) : m_owner(std::move(owner)) {}

    std::string m_owner;
};

} // namespace portavo
