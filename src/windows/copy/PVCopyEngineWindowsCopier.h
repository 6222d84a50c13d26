#pragma once

#include "copy/PVCopyEngineCopier.h"
#include "networking/actions/windows/PVNWindowsCopyAction.h"

#include <any>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace portavo {

class PVWindowsComponent;
class PVWindowsDralPathMapper;

/// Copies one PC component: it sends the PC's agent the component copy action through the
/// source's proxy and, for each file that the agent streams, answers where it goes. The agent names
/// a file by its "x-migration://" location; it lands in the new home of its PC user, in the shared
/// folder for PC files, in a per-disk folder, or in "/Users/Shared/<name>/" for a PC user who is
/// not migrated. A location that the path mapper refuses gets no path, so that file is not
/// written and the copier fails.
///
/// Threading is that of every copier; the action calls the delegate operations one at a time,
/// while the process phase waits for it.
class PVCopyEngineWindowsCopier : public PVCopyEngineCopier, public PVNWindowsCopyActionDelegate {
public:
    using PVCopyEngineCopier::PVCopyEngineCopier;

    /// Also sets the copy size to the component's size.
    void setComponent(std::shared_ptr<PVWindowsComponent> component);
    const std::shared_ptr<PVWindowsComponent>& component() const { return m_component; }

    std::string_view className() const override { return "PVCopyEngineWindowsCopier"; }
    std::string description() const override;

    PVCopierResult preProcessReturningError() override;
    PVCopierResult processReturningError() override;
    /// Sends the component copy action, with `delegate` placing its files.
    PVCopierResult copyComponent(const PVWindowsComponent& component,
                                 PVNWindowsCopyActionDelegate& delegate);

    // What the component copy action asks and tells

    std::optional<Path> copyActionPathForXMURLString(PVNWindowsCopyAction& action,
                                                     const std::string& location) override;
    void copyActionUpdatedFile(PVNWindowsCopyAction& action, const PVNWindowsFile& file,
                               std::uint64_t partialLength) override;
    void copyActionFinishedFile(PVNWindowsCopyAction& action, const PVNWindowsFile& file,
                                std::uint64_t length) override;
    /// The same answer as copyActionShouldContinue().
    bool copyActionShouldFail(PVNWindowsCopyAction&) override { return shouldContinue(); }
    bool copyActionShouldContinue(PVNWindowsCopyAction&) override { return shouldContinue(); }

    /// The root of the PC user's files: the base joined with the transfer entry's "uniqueHome".
    /// None for a PC user of no transfer entry, or one whose account was not made.
    std::optional<Path> rootPathForUser(const std::string& windowsUserName, bool sandboxed) const;
    /// None when the path mapper gives the location no path.
    std::optional<Path> copyPathForXMURLString(const std::string& location, bool sandboxed);
    /// Makes the folder and its ".localized" marker, which shows it by `localizedName`.
    static Result<void> createLocalizedDirectoryAtPath(const Path& folder,
                                                       const std::string& localizedName,
                                                       std::optional<unsigned> mode,
                                                       std::optional<files::Owner> owner);

    /// The PC user's transfer entry, for the user components step.
    std::any context;
    void setWindowsDralPathMap(std::shared_ptr<PVWindowsDralPathMapper> pathMap) {
        m_pathMap = std::move(pathMap);
    }
    const std::shared_ptr<PVWindowsDralPathMapper>& windowsDralPathMap() const { return m_pathMap; }
    std::uint64_t quantityDataReceived() const { return m_quantityDataReceived; }

private:
    /// The copy's destination root, in the sandbox or not.
    std::optional<Path> basePath(bool sandboxed) const;
    void ensureLocalizedFolder(const Path& folder, const std::string& domainPath,
                               const std::string& localizedName) const;

    std::shared_ptr<PVWindowsComponent> m_component;
    std::shared_ptr<PVWindowsDralPathMapper> m_pathMap;
    std::atomic<std::uint64_t> m_quantityDataReceived = 0;
};

} // namespace portavo
