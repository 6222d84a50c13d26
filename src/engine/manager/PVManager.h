#pragma once

#include "engine/manager/PVValidation.h"
#include "platform/base/Guarded.h"
#include "platform/base/Result.h"
#include "platform/base/queues/Observable.h"
#include "platform/base/queues/Queue.h"
#include "platform/files/Path.h"
#include "service/protocol/PVServerStart.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace portavo {

class DeferredInstallManager;
class PVHaulwayServer;
class PVMigrateEngine;
class PVMigrationRequest;
class PVPaths;
class PVSystem;
class PVWindowsAnalyzer;
enum class PVRequestType : std::uint64_t;
struct BLVolumeStoreInfo;

inline constexpr std::string_view PVMigrationQueueLocation = "/Library/Portavo/Queue";
inline constexpr std::string_view PVMigrationInFlightLocation = "/Library/Portavo/Queue/In-Flight";
/// Below the target's root.
inline constexpr std::string_view PVMigrationHistoryLocation = "/Library/Portavo/History";
/// Network backup shares are mounted below this folder.
inline constexpr std::string_view PVUniqueSparseBundleMountPath = "/Volumes/.migration-backlore";
inline constexpr std::string_view PVWindowsClientCutoffVersion = "2.4.1.0";

struct PVItemCopyOptions {
    bool move = false;
    bool overwrite = false;
    /// A source that is on record as copied, or lies below one, is skipped and counts as copied.
    /// Without it the copy is made whatever the record says, and is not recorded.
    bool trackCompletion = true;
};

/// The daemon's hub. It owns the engine, feeds it from the request queue on disk, and offers the
/// services that the rest of the daemon shares.
///
/// Any thread may call it, with one exception: the request queue waits for the main queue, so
/// nothing on the main queue may call an operation that is marked "waits for the request queue".
class PVManager {
public:
    static PVManager& sharedManager();

    const std::shared_ptr<PVMigrateEngine>& engine() const { return m_engine; }
    /// The engine's request; null while it is idle. Asking never makes the manager.
    static std::shared_ptr<PVMigrationRequest> currentRequest();
    /// Removes the replacements that killed writes left beside the settings which the steps and
    /// the start-up program write in place. Only the daemon's start may call it: the start-up
    /// program and the daemon hold the root in turn, and once it runs, a step may be writing there.
    static void removeLeftoversOfKilledWrites();

    /// Every progress object of a run is made, attached and changed here, with sync().
    const Queue& progressQueue() const { return m_progressQueue; }
    const Queue& requestQueue() const { return m_requestQueue; }

    static bool isOSUpgradeInProgress();
    static bool isSoftwareUpdateInProgress();
    static bool isUpgradeOrSUInProgress();
    /// Has the three above answer as if a request of that type were running. Unknown ends that.
    static void setGlobalRequestTypeOverride(PVRequestType type);

    // Debug flags
    Observable<bool> disableIdleExit;
    Observable<bool> delayLumendexIndexing;
    Observable<bool> forceSlowEnumeration;
    Observable<bool> allowLocalNetworkServer;

    // The request queue

    /// Stores the request, which runs when its turn comes. Waits for the request queue.
    void submitMigrationRequest(const PVMigrationRequest& request);
    /// Soon hands the next request to the engine, if that is idle.
    void scanRequestQueue();
    /// From now on an upgrade or update that is found on file is taken up as Post-Reboot. The
    /// daemon blocks them for its whole life; a test that shares the process unblocks them again.
    void blockUpgradeRequests(bool blocking = true) { m_blockingUpgradeRequests = blocking; }
    /// Soon rewrites the in-flight file. Calls that come before that share one write.
    void saveCurrentRequest();
    /// Archives or removes the in-flight file. Waits for the request queue.
    void doneWithCurrentRequest();
    void doneWithCurrentRequestFromRequestQueue();
    /// Returns once every scan and save asked for so far is done. Waits for the request queue.
    void waitForRequestQueue();

    /// Not yet joined to a root. None if the request's identifier is no usable folder name.
    static std::optional<Path> historyPathForRequest(const PVMigrationRequest& request);
    std::optional<Path> historyPathForCurrentRequest() const;
    /// Makes the target's history folder, but not the request's own folder inside it.
    std::optional<Path> historyPathForCurrentRequestOnTarget() const;

    // The system hold. While there is one, automatic backups, throttling, update scans, ordinary
    // search indexing and idle sleep are held off.

    static void systemRetain();
    /// With `wait`, and off the main queue, returns when the release has taken effect.
    static void releaseSystemAssertions(bool wait);
    /// For tests that share a process: lets go of every hold that is left, as the daemon's exit
    /// would, and waits for the system's activity to be back.
    static void releaseEveryHoldForTesting();

    /// Ends the process if the engine is still cancelling the current request in 30 seconds.
    void armCancellationWatchdog();

    // Validation of sources

    /// `storeInfo` speaks for the case rule of a backed-up volume.
    static PVValidation validateSystemAtPath(const Path& root,
                                             const BLVolumeStoreInfo* storeInfo = nullptr);
    /// Server installations are rejected whatever the flag says.
    static PVValidation validateSystemAtPath(const Path& root, bool serverSystemsAllowed,
                                             const BLVolumeStoreInfo* storeInfo = nullptr);
    /// Also accepts a light backup, and then says so.
    static PVValidation validateSystemAtBLVolumeStoreInfo(const BLVolumeStoreInfo& storeInfo);
    static bool validateArchiveInstallSystemAtPath(const Path& volumeRoot);
    static bool isBackloreDataVolume(const Path& mountPoint);

    static PVValidation validateSystemProductVersion(std::string_view version);
    static PVValidation validateSystemProductVersion(std::string_view version,
                                                     std::string_view currentSystemVersion);
    static PVValidation validateWindowsClientVersion(
        std::string_view version,
        std::string_view supportedClientVersion = PVWindowsClientCutoffVersion);

    static PVVersionComponents versionComponents(std::string_view version);
    /// "2" of "2.4.1".
    static std::string leadingNumberFromDecimalVersion(std::string_view version);
    /// "2.4" of "2.4.1".
    static std::string oneDecimalVersion(std::string_view version);

    /// Starts the refresh of the incompatible-software list.
    static void ensureUpdatedBlocklist();
    /// Waits for that refresh, 300 seconds at most.
    static void waitOnBlacklistUpdate();

    // Deferred installs: files of the running system that are put in place at the next start-up.
    // Each request has a staging root of its own, which outlives the daemon.

    static bool deferredInstallAvailableForPath(const Path& destination);
    bool doSetupDeferredSandbox();
    /// The current request's; null until doSetupDeferredSandbox() has succeeded for it.
    std::shared_ptr<DeferredInstallManager> deferredInstallManager() const;
    /// With `trackCompletion`, a source that is on record as copied is not staged again.
    bool deferInstallSourcePath(const Path& source, const Path& destination,
                                bool trackCompletion = true);
    /// Where to stage `destination`, with the folders above it made. None if it can't be deferred.
    std::optional<Path> sandboxPathForDestinationPath(const Path& destination);
    /// Hands over whatever is staged. True also if nothing is.
    bool commitDeferredSandbox();

    // Protected destinations. These paths are relative to the target's root, and begin with "/".

    void setupSystemDefenseForRequest();
    /// Where to write instead, which is often the same place. None without a pather, or if there
    /// is nowhere to relocate to. Throws "InvalidPathException" for an empty path.
    std::optional<Path> safeDestinationForIntendedDestination(const Path& destination,
                                                              PVPaths* pather);
    static Path applySyntheticRedirections(const Path& path, PVPaths& pather);
    /// Makes the folder on the target.
    std::optional<Path> systemDefenseQuarantinePath() const;
    void loadSealwardConfigFromRoot(const Path& root = "/");

    // What customization hands on to the run. A submission is ignored once the engine is running.

    std::shared_ptr<PVPaths> pathSystem() const { return m_pathSystem.get(); }
    void submitPathSystem(std::shared_ptr<PVPaths> pather);
    void removePathSystem();
    /// Whether the classifier fits the current request.
    bool verifyPathSystem() const { return verifyPathSystem(pathSystem().get()); }
    static bool verifyPathSystem(const PVPaths* pather);

    std::shared_ptr<PVWindowsAnalyzer> windowsAnalyzer() const { return m_windowsAnalyzer.get(); }
    void submitWindowsAnalyzer(std::shared_ptr<PVWindowsAnalyzer> analyzer);
    void removeWindowsAnalyzer();
    bool verifyWindowsAnalyzer() const { return verifyWindowsAnalyzer(windowsAnalyzer().get()); }
    static bool verifyWindowsAnalyzer(const PVWindowsAnalyzer* analyzer);

    // Serving this computer as a source

    static bool canGenerateValidTXTRecordForSourcePath(const Path& sourcePath);
    /// Waits for the request queue.
    PVServerStart
    startNetworkMigrationServerUsingSourcePath(const Path& sourcePath,
                                               std::optional<std::string> secretPassword);
    void stopNetworkMigrationServer();
    std::shared_ptr<PVHaulwayServer> haulwayServer() const { return m_haulwayServer.get(); }
    /// The pairing code that the user confirmed; none rejects the pairing.
    static void setTrustedPassCode(std::optional<std::uint64_t> passCode);
    static void deleteNetworkMigrationKeychain();

    // Odds and ends for the service endpoints

    /// The current request's messages, without those that would only puzzle a customer.
    std::vector<Error> filteredErrorsAndWarningsFromRequest() const;
    static bool enoughfreeSpaceOnSystemVolume();
    static void mountRemoteBLShare(PVSystem& system);
    /// Removes the empty folders that mounts of backup shares have left behind.
    static void cleanupAnyZombieBackloreDirectories();

    // Handing copied files to the search index. Only the wait blocks its caller.

    bool shouldPerformLumendexOperations() const;
    void indexFileAtPath(const Path& file);
    void enterUserHome(const Path& home, const Path& newHome);
    void leaveUserHome(const Path& home, const Path& newHome);
    bool lumendexStillIndexing() const;
    /// Waits until the index has drained, 300 seconds at most. `keepAlive` is called once if that
    /// takes long.
    void waitForLumendexToIndex(const std::function<void()>& keepAlive = {});
    void resetLumendexIndexing();
    static void gatherLumendexDebuggingInformation();
    /// Whether a copy session holds ordinary indexing back.
    bool lumendexSuspended() const;
    /// Whether the hand-off has given up for this run.
    bool skipLumendexIndexing() const;
    /// In seconds.
    std::uint64_t totalTimeSpentWaitingForLumendex() const;

    // Single items, by full paths of this computer and never through the staging sandbox. During
    // an upgrade or a software update every copy is a move.

    static bool copyItemAtPath(const Path& source, const Path& destination,
                               PVItemCopyOptions options = {});
    /// As copyItemAtPath(): none when the item was copied, else what failed.
    static std::optional<std::string> copyItem(const Path& source, const Path& destination,
                                               PVItemCopyOptions options = {});
    static bool moveItemAtPath(const Path& source, const Path& destination,
                               bool shouldOverwrite = false);
    /// Missing folders above the destination are modelled on those above the source.
    static bool copyPath(const Path& source, const Path& destination, bool createIntermediatePaths);

private:
    struct Suppressions;
    struct Lumendex;
    struct Defense;

    PVManager();
    ~PVManager();

    void takeNextRequest();
    void writeCurrentRequest();
    static void discardDeferredFiles(const PVMigrationRequest& request);
    void suppressSystemActivity();
    void restoreSystemActivity();
    void disableLocalBackloreDaemon();
    void enableLocalBackloreDaemon();
    void disableSystemThrottling();
    void allowSystemThrottling();
    void disableSoftwareUpdateScanning();
    void enableSoftwareUpdateScanning();
    void disableLumendexIndexing();
    void enableLumendexIndexing();
    void indexFileOnIndexQueue(const Path& file);
    bool lumendexDrainsWithin(Seconds limit) const;

    bool integrityRulesReject(const Path& path, const std::optional<Path>& targetRoot);

    bool acceptsSubmissions() const;

    const Queue m_requestQueue;
    const Queue m_progressQueue;
    std::atomic<bool> m_blockingUpgradeRequests = false;
    std::atomic<bool> m_saveIsQueued = false;

    const std::unique_ptr<Suppressions> m_suppressions;
    const std::unique_ptr<Lumendex> m_lumendex;
    const std::unique_ptr<Defense> m_defense;

    Guarded<std::shared_ptr<PVPaths>> m_pathSystem;
    Guarded<std::shared_ptr<PVWindowsAnalyzer>> m_windowsAnalyzer;
    /// Stays until the server has stopped: one that is stopping still serves.
    Guarded<std::shared_ptr<PVHaulwayServer>> m_haulwayServer;
    /// Held while a server stops, so that a second stop does not clear it meanwhile.
    std::mutex m_haulwayServerStopping;

    const std::shared_ptr<PVMigrateEngine> m_engine;
    Observation m_engineStateObservation;
};

/// What the daemon runs before it exits on a signal: the scanner's clean-up, and the release of one
/// system hold, which is waited for unless this is the main queue.
void PerformFinalServerCleanup();

} // namespace portavo
