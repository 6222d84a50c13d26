#pragma once

#include "copy/PVCopyEngineFileCopier.h"
#include "networking/actions/PVNLadoAction.h"
#include "networking/actions/PVNQarAction.h"

#include <memory>
#include <set>
#include <string>

namespace portavo {

class PVNetworkSourceProxy;

/// Copies one item, a file or a tree, from a computer on the network. The source packs the item;
/// the copy action unpacks it into the destination and reports each finished file here. A
/// source from the archive form's version on gets the archive action, which writes every item with
/// its translated owner; an older one the older copy, whose owners are translated afterwards.
/// Threading is as for PVCopyEngineCopier. The action's callbacks come one at a time while the
/// engine's thread waits in the send, some of them on the action's own writing threads.
class PVCopyEngineNetworkCopier : public PVCopyEngineFileCopier,
                                  public PVQarActionDelegate,
                                  public PVNLadoCallbacksDelegate {
public:
    PVCopyEngineNetworkCopier(std::shared_ptr<PVNetworkSourceProxy> proxy, bool rosvSource,
                              const std::shared_ptr<PVCopyEngine>& engine = nullptr);

    const std::shared_ptr<PVNetworkSourceProxy>& proxy() const { return m_proxy; }
    /// The source keeps its system on a read-only volume and its data on another.
    bool rosvSource() const { return m_rosvSource; }

    PVCopierResult processReturningError() override;
    /// `relativeSource` is a path of the source's system; the root is not sent.
    PVCopierResult copyFrom(const std::optional<Path>& sourceRoot, const Path& relativeSource,
                            const Path& destination);
    void updateCompletedFilePermissions(const Path& file, const files::Status& status) override;
    /// A folder arrived whole once the copy got past it, which it does after all its contents,
    /// and no item at or below it failed.
    std::optional<bool> arrivedWhole(const Path& item) const override;
    std::string_view className() const override { return "PVCopyEngineNetworkCopier"; }

    // PVQarActionDelegate
    void qarFileFinished(PVNQarAction& action, const Path& filePath, const files::Status& status,
                         std::uint64_t totalSize) override;
    void translateUIDAndGID(std::uint32_t& uid, std::uint32_t& gid) override;
    /// As a local copy does: ids in a user's home count as the user's, and root's set-group-id
    /// programs keep a group of their own rather than root's.
    void translateOwnerOfItem(files::Owner& owner, unsigned mode) override;

    // PVNLadoCallbacksDelegate
    void ladoCopierCopyFileUpdate(PVNLadoAction& action, const std::string& filePath,
                                  std::int64_t totalSizeCopied) override;
    void ladoCopierCopyFileFinished(PVNLadoAction& action, const std::string& filePath,
                                    files::Type type, std::int64_t totalSize, int result) override;
    void ladoCopierEncounteredFatalError(PVNLadoAction& action,
                                         const std::string& message) override;
    void ladoCopierEncounteredFatalFileError(PVNLadoAction& action, const std::string& path,
                                             int error) override;
    int ladoCopierEncounteredFileError(PVNLadoAction& action, const std::string& path,
                                       int error) override;

    /// The common accounting of both forms. The archive form has the status of what it wrote; the
    /// older one has the file looked at, as its owner is still to be translated.
    void fileFinishedFromArchiver(const Path& file, std::uint64_t totalSize,
                                  const files::Status* status = nullptr);

private:
    static constexpr Seconds sizeReportInterval = 100ms;

    bool usesArchiveForm() const;
    void reportSize(bool isFinal);

    const std::shared_ptr<PVNetworkSourceProxy> m_proxy;
    const bool m_rosvSource;
    Path m_absoluteDestinationBasePath;
    std::uint64_t m_operationCompletedSize = 0;
    Clock::TimePoint m_lastSizeReport;
    /// How far the current copy got in the walk of its item: what a failed copy kept is judged
    /// by it, so that nothing is held for each folder that arrived.
    std::optional<PVNCopyPosition> m_reached;
    /// The items of the current copy that failed, relative to the destination.
    std::set<std::string> m_failedItems;
};

} // namespace portavo
