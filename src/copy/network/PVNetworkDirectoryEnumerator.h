#pragma once

#include "copy/PVPathEnumerationProtocol.h"
#include "platform/base/queues/Clock.h"
#include "platform/base/values/Value.h"

#include <memory>
#include <optional>
#include <set>

namespace portavo {

class PVNPathingAction;
class PVNRemoteProxy;

/// Walks a tree of a computer on the network, which does the walking: one pathing action streams
/// the walk's events, and this hands them out one at a time. Each event becomes the action's
/// restart point, so that a send again resumes after it. A walk whose action fails for good, or
/// that hears nothing for `eventTimeLimit`, throws a "FileSystemEnumerationFailure".
/// For one thread, as the protocol says.
class PVNetworkDirectoryEnumerator : public PVPathEnumerationProtocol {
public:
    static constexpr Seconds eventTimeLimit = 600s;

    PVNetworkDirectoryEnumerator(std::shared_ptr<PVNRemoteProxy> remoteProxy, Path startingPath,
                                 std::set<Path> dontDescendPaths);
    ~PVNetworkDirectoryEnumerator() override;

    bool autoSizeBundles() const { return m_autoSizeBundles; }
    void setAutoSizeBundles(bool size) { m_autoSizeBundles = size; }
    bool autoDetectBundles() const { return m_autoDetectBundles; }
    void setAutoDetectBundles(bool detect) { m_autoDetectBundles = detect; }

    std::optional<Path> nextObject() override;
    bool hasNext() const override { return !m_doneEnumerating; }
    bool supportsFastEnumeration() const override { return true; }

    bool isCurrentPathADirectory() const override;
    bool isCurrentPathARegularDirectory() const override;
    bool isCurrentPathARegularFile() const override;
    bool isPreorderDirectory() const override;
    bool isPostorderDirectory() const override;
    std::uint64_t filesystemSizeOfCurrentPath() override;

    bool isCurrentPathABundle() override;
    bool isCurrentPathAPlatformBinary() override;
    std::optional<packages::BundleInfo> bundleInfoAtCurrentPath() override;

    void skipDescendants() override;
    PVSizeAndCount skipDescendantsReturningSizeAndCount() override;

    bool isCurrentPathAHardLink() const;
    bool isCurrentPathAClone() const;
    /// Writes where and how long the walk went.
    void logEnumerationSummary();

private:
    struct Channel;

    /// Blocks until the source has sent one more event.
    Dictionary nextEvent();
    std::uint64_t entryTypeOf(const Dictionary& event) const;
    std::string currentPath() const;

    const std::shared_ptr<PVNRemoteProxy> m_remoteProxy;
    const Path m_startingPath;
    const std::set<Path> m_dontDescendPaths;
    bool m_autoSizeBundles = false;
    bool m_autoDetectBundles = true;
    bool m_skipNext = false;
    bool m_doneEnumerating = false;
    Dictionary m_currentFileInfo;
    std::uint64_t m_currentEntryType = 0;
    std::optional<Dictionary> m_lastSuccessfulEvent;
    std::shared_ptr<PVNPathingAction> m_pathingAction;
    std::shared_ptr<Channel> m_channel;
};

} // namespace portavo
