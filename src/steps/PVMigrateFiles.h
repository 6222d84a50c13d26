#pragma once

#include "paths/PVPathsListeners.h"
#include "platform/files/Path.h"
#include "steps/PVCopyingStep.h"

#include <atomic>
#include <memory>
#include <set>

namespace portavo {

class PVCopyEngine;
class PVPaths;

/// Copies the file groupings that were chosen (applications, settings, printers, server data and
/// the other files), and during an upgrade the source's own package receipts. Afterwards it gives
/// application bundles the names this computer's classification chose, removes desktop pictures
/// that the system already has, and has the kernel-extension cache rebuilt when extensions came.
///
/// Threading is that of every step. The groupings' sizes arrive on the main queue, which must be
/// running while prepare() and finalSizeAndCount() wait for them.
class PVMigrateFiles : public PVCopyingStep, public PVPathsPreliminaryPathGroupSizeCallback {
public:
    static std::shared_ptr<PVMigrateFiles> create(std::weak_ptr<PVMigrateEngine> engine);
    explicit PVMigrateFiles(std::weak_ptr<PVMigrateEngine> engine);

    std::string_view className() const override { return "PVMigrateFiles"; }
    std::string description() const override;
    std::vector<Path> copyPaths() const override;

    static PVSizeAndCount finalSizeAndCount(PVMigrateEngine& engine);
    static bool shouldCopyNonSystemReceiptsForUpgrade();

    Result<void> prepare() override;
    Result<void> process() override;
    Result<void> resumeProcess() override;
    Result<void> postProcess() override;
    bool engineStepSupportsResumption() const override { return true; }

    bool driverCacheNeedsUpdate() const { return m_driverCacheNeedsUpdate; }

    // PVMigrateFiles_Setup.cpp
    /// False if the engine stopped the setup.
    Result<bool> setupCopiesForFileGroups();
    void setupCopyNonSystemReceiptsForUpgrade();
    void preliminarySizeForPathGroup(std::uint64_t size, std::uint64_t count,
                                     PVPathGrouping grouping) override;

    // PVMigrateFiles_Finish.cpp
    bool localizeFoldersForApplications();
    void renameApplicationBundles();
    void dedupeWallpaper();

    // The copy engine's delegate
    bool answersCopierFailed() const override { return true; }
    void copierFailed(PVCopyEngineCopier& copier, const std::optional<Error>& error) override;

    /// A file's checksum in the form that "PreviousWallpaperChecksums.plist" lists: SHA-256, in
    /// hex.
    static std::string wallpaperChecksum(const Path& file);

private:
    std::optional<Path> targetRoot() const;
    Result<void> runCopier();
    /// Waits for the classifier's figures. None if the wait was ended without them.
    std::optional<PVSizeAndCount> waitForSizeOfGrouping(PVPathGrouping grouping, PVPaths& pather);
    void removeIncompleteBundles(const PVCopyEngineCopier& copier);
    void touchExtensionsAndRebuildCache();

    std::atomic<bool> m_driverCacheNeedsUpdate = false;
};

} // namespace portavo
