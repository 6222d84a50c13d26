#pragma once

#include "paths/PVPathCategory.h"
#include "paths/PVPathSet.h"
#include "paths/PVPathsError.h"
#include "paths/PVPathsListeners.h"
#include "platform/base/Guarded.h"
#include "platform/base/Result.h"
#include "platform/base/queues/Queue.h"
#include "platform/base/values/Value.h"
#include "sources/PVLongTermIdentifier.h"
#include "utils/PVSizeAndCount.h"

#include <atomic>
#include <functional>
#include <map>

namespace portavo {

class PVCollectIncompatibleApps;
class PVConfMigrator;
class PVConfMigratorRule;
class PVListedPaths;
class PVPathEnumerationProtocol;
class PVPathsAppDownloadScanner;
class PVPathsBundleScanner;
class PVPathsCache;
class PVPathsDirectoryClassifier;
class PVPathsUserHomeScanner;
class PVSystem_Daemon;
class PVSystem_FileManagerProtocol;
class PVUser;
struct PVSortedReceipts;
enum class PVRequestType : std::uint64_t;
namespace packages {
struct Receipt;
}

/// The lists of the resource "PathOverrides".
enum class PVPathOverrideType : std::uint64_t {
    SystemFiles = 0,
    Preserve = 1,
    DoNotSearch = 2,
    SystemCaches = 3,
    LegacyServer = 4,
    MixedLegacyServer = 5,
    DoNotCoalescePrefixes = 6,
    /// Places of "/System/Library/" that go to "/Library/" when the system volume is read-only.
    RedirectedSystemLibrary = 7,
};

/// The "pather": sorts the files of one source system, as seen against the system they are to go
/// to, into system files, printers, incompatible software, homes and categories of user data.
///
/// All paths are paths within the source, and a folder's ends in "/". Lists are computed on first
/// use; a reference to one lasts as long as the pather.
///
/// Thread-safe. What classifies first waits for the classifier queue, and what processes the homes
/// first waits for the user-home queue, which the classifier queue itself waits for: so call the
/// former on neither queue, the latter not on the user-home queue, and neither from a listener.
/// Completions run on the main queue, which must keep running meanwhile.
class PVPaths : public std::enable_shared_from_this<PVPaths> {
public:
    using Redirections = std::map<Path, Path>;
    using Receipts = std::shared_ptr<const std::vector<packages::Receipt>>;
    using Rules = std::vector<std::shared_ptr<PVConfMigratorRule>>;
    using UserSizeDelegates = std::vector<std::shared_ptr<PVPathsPreliminaryUserSizeCallback>>;
    using PathGroupSizeDelegates =
        std::map<PVPathGrouping,
                 std::vector<std::shared_ptr<PVPathsPreliminaryPathGroupSizeCallback>>>;
    using UserHomeScanners = std::map<Path, std::shared_ptr<PVPathsUserHomeScanner>>;

    /// Null without a system or for the unknown request type. There need be no comparison system.
    static std::shared_ptr<PVPaths> create(std::shared_ptr<PVSystem_Daemon> system,
                                           std::shared_ptr<PVSystem_Daemon> comparisonSystem,
                                           PVRequestType migrationType);
    ~PVPaths();

    /// Looked up in the scanner on every use, so null once the system has gone.
    std::shared_ptr<PVSystem_Daemon> system() const;
    std::shared_ptr<PVSystem_Daemon> comparisonSystem() const;
    PVRequestType migrationType() const { return m_migrationType; }
    /// Cancelled, or a system is no longer the object it was made for.
    bool patherIsStale() const;

    /// Has system() and comparisonSystem() answer the objects given to create().
    bool avoidUsingSystemScanner() const { return m_avoidUsingSystemScanner; }
    void setAvoidUsingSystemScanner(bool avoid) { m_avoidUsingSystemScanner = avoid; }
    /// A mark for callers; the pather does not read it.
    bool collectDataForBackgroundMigrations() const { return m_collectDataForBackgroundMigrations; }
    void setCollectDataForBackgroundMigrations(bool collect) {
        m_collectDataForBackgroundMigrations = collect;
    }

    PVConfMigrator& confMigrator() const { return *m_confMigrator; }
    PVPathsCache& cache() const { return *m_cache; }

    // Listeners are held strongly: one that holds the pather must remove itself.

    void
    addPreliminaryUserSizeDelegate(std::shared_ptr<PVPathsPreliminaryUserSizeCallback> delegate);
    void removePreliminaryUserSizeDelegate(const PVPathsPreliminaryUserSizeCallback* delegate);
    void
    addPreliminarySizeDelegate(std::shared_ptr<PVPathsPreliminaryPathGroupSizeCallback> delegate,
                               PVPathGrouping grouping);
    void removePreliminarySizeDelegate(const PVPathsPreliminaryPathGroupSizeCallback* delegate,
                                       PVPathGrouping grouping);
    void addProgressInfoDelegate(std::shared_ptr<PVPathsProgressInfoDelegateProtocol> delegate);
    void removeProgressInfoDelegate(const PVPathsProgressInfoDelegateProtocol* delegate);
    void sendProgressMessage(const std::optional<std::string>& key,
                             const std::vector<std::string>& arguments = {}) const;

    // Classifying

    /// Walks the source unless that has been done. After a failure there is no classification and
    /// the pather is cancelled; its queries then answer nothing, which must not be taken for an
    /// empty source.
    Result<void> ensureFilesystemIsClassified();
    /// Calls `completion`, or else `failure` if the walk failed or the pather was cancelled.
    void ensureFilesystemIsClassifiedAsync(std::function<void()> completion,
                                           std::function<void(const Error&)> failure = {});
    bool isFilesystemClassified() const;
    /// Final. The walk and the scan of the homes stop at their next step.
    void cancelClassification() { m_cancel = true; }
    bool isCancelled() const { return m_cancel; }
    /// The figures found so far, while the walk runs.
    const PVPathsDirectoryClassifier& preliminaryClassifier() const {
        return *m_preliminaryClassifier;
    }

    /// The comparison system's template of a pristine data volume, once a walk has found one.
    std::optional<Path> exemplarTemplate() const { return m_exemplarTemplate.get(); }
    /// Made by the walk, and only if there is a comparison system.
    std::shared_ptr<PVPathsBundleScanner> bundleScanner() const { return m_bundleScanner.get(); }
    /// The lists as the present walk took them. Only for the classifier queue.
    const PVListedPaths& listedPaths() const { return *m_listedPaths; }

    // The classification. Each of these classifies first.

    static constexpr std::array userDataCategories{
        PVPathCategory::Library,
        PVPathCategory::Slash,
        PVPathCategory::Applications,
        PVPathCategory::LibraryPreferences,
        PVPathCategory::LibraryPreferencesDirectoryService,
        PVPathCategory::SystemLibraryPrivateFrameworks,
        PVPathCategory::Server,
        PVPathCategory::LegacyServer};

    /// A folder among these stands for everything below it.
    PathSet coalescedUserPathsIn(PVPathCategory category);
    std::uint64_t totalSizeOfPathsIn(PVPathCategory category);
    std::uint64_t totalCountOfPathsIn(PVPathCategory category);
    PathSet coalescedSystemPaths();
    std::uint64_t totalSizeOfSystemPaths();
    std::uint64_t totalCountOfSystemPaths();
    PathSet coalescedPrinterPaths();
    std::uint64_t totalSizeOfPrinterPaths();
    std::uint64_t totalCountOfPrinterPaths();
    std::uint64_t totalSizeOfIncompatibleAppPaths();
    std::uint64_t totalCountOfIncompatibleAppPaths();
    std::uint64_t totalCountOfAllPaths();
    PathSet allBundlesToSkip();
    Seconds classificationElapsedTime();

    /// What may be removed from an archived previous system.
    PathSet coalescedReaperPaths();
    std::uint64_t totalSizeOfReaperPaths();

    /// None while no scanner is attached.
    std::optional<PathSet> systemAppDownloadBundles();
    std::optional<PathSet> appDownloadBundlesInUserHome(const Path& home);
    /// The scanner holds the pather, so detach it (with null) when done.
    void setAppDownloadScanner(std::shared_ptr<PVPathsAppDownloadScanner> scanner);

    enum class ReportForm { TextLines, Dictionary };
    /// Strings, or one dictionary.
    Array pathingReport(ReportForm form);

    // Homes

    /// Further users whose homes count. Set them before the homes are first asked for.
    void setAuxilaryUserObjects(std::vector<std::shared_ptr<PVUser>> users);
    const PathSet& allUserHomeDirectories() const;
    void ensureUserHomesAreProcessed();
    /// `completion` is not called once the pather is cancelled.
    void ensureUserHomesAreProcessedAsync(std::function<void()> completion);
    bool processedUserHomes() const { return m_processedUserHomes; }
    UserHomeScanners userHomeScanners() const { return m_userHomeScanners.get(); }

    /// The names of the home's top-level folders, each ending in "/"; none for an unknown home.
    /// Processes the homes first.
    std::optional<std::vector<std::string>> directoryContentsOfUserHome(const Path& home);
    /// Of one of those folders, or without a name of the home's loose and hidden items.
    /// Processes the homes first.
    PVSizeAndCount sizeAndCountOfDirectory(const std::optional<std::string>& name,
                                           const Path& home);
    /// Null until the homes are processed.
    std::unique_ptr<PVPathEnumerationProtocol> contentsOfUserHome(const Path& home) const;

    // Package receipts

    /// Reads and sorts the source's receipts; false if its file system is not there.
    bool classifyReceipts() const;
    bool classifyReceiptsIfNeeded() const;
    /// Each is null if the receipts could not be classified.
    Receipts allSystemReceipts() const;
    Receipts outOfBandUpdateReceipts() const;
    Receipts allPrinterReceipts() const;
    Receipts allNonSystemReceipts() const;

    struct ReceiptFiles {
        PathSet paths;
        /// False if the file list of a receipt could not be read.
        bool isComplete = true;
    };
    ReceiptFiles filesFromReceipts(const std::vector<packages::Receipt>& receipts) const;

    /// While the receipts cannot be classified these lack their files, and are not kept.
    SharedPathSet systemFilesFromReceipts() const;
    SharedPathSet outOfBandUpdateFilesFromReceipts() const;
    SharedPathSet printerFilesFromReceipts() const;
    SharedPathSet allPrinterFiles() const { return printerFilesFromReceipts(); }
    SharedPathSet allSystemFiles() const;
    bool treatGlossarAsUserContent() const;
    bool shouldPreserveOutOfBandUpdates() const;
    static std::set<std::string> systemPrintersPKGIDs();

    // Lists from the resources

    /// Throws if the resource is missing.
    static Path pathOverridesPlistPath();
    const PathSet& pathOverridesOfType(PVPathOverrideType type) const;
    const PathSet& systemFilesFromMigrationData() const;
    const PathSet& preservePathsFromMigrationData() const;
    const PathSet& doNotSearchPathsFromMigrationData() const;
    const PathSet& systemCachePathsFromMigrationData() const;
    const PathSet& legacyServerPathsFromMigrationData() const;
    const PathSet& mixedLegacyServerPathsFromMigrationData() const;
    PathSet hgdWhitelistPaths() const { return {}; }
    PathSet relevantLegacyServerPaths() const;
    const PathSet& allDoNotScanPaths() const;
    /// Folders whose bundles never count as pieces of the operating system.
    static const PathSet& platformBinaryExceptions();

    /// These throw if the database is missing; fallbackSystemFiles() also if it lacks this release.
    static std::optional<Path> fallbackSystemFileDataLocation();
    static PathSet fallbackSystemFilesForRelease(std::string_view release);
    SharedPathSet fallbackSystemFiles() const;

    // Links that the source's manifests declare

    const PathSet& allFirmlinkPaths() const;
    /// From the link to its target folder.
    const Redirections& allSyntheticSymlinkPaths() const;
    const PathSet& allSyntheticDirectoryPaths() const;

    // Paths of the settings rules

    const Rules& allApplicableConfMigratorRules() const;
    PathSet allConfMigratorCopyPaths() const;
    PathSet allConfMigratorToolPaths() const;
    PathSet allConfMigratorKillPaths() const;
    PathSet allConfMigratorUserPaths() const;
    PathSet allConfMigratorKeepPaths() const;
    const PathSet& allConfMigratorClaimedPaths() const;

    // Incompatible software

    const PathSet& allIncompatiblePaths() const;
    /// Null until allIncompatiblePaths() has been asked for.
    std::shared_ptr<PVCollectIncompatibleApps> incompatibleAppsData() const;

    // Where application bundles land

    void addRedirectPath(const Path& source, const Path& destination);
    std::optional<Path> redirectForSourcePath(const Path& source) const;
    void addLocalRedirectPath(const Path& destination, const Path& source);
    /// From a path of the destination to the path of the source that it stands for.
    Redirections allLocalRedirections() const { return m_allLocalRedirections.get(); }

    // Tests of paths

    /// Whether the enumerator's current folder, at `path`, is to be treated as one item.
    bool isCurrentPathABundle(const Path& path, PVPathEnumerationProtocol& enumerator) const;
    /// Whether no system file, incompatible item or path of a rule lies at or below the folder.
    bool shouldContainOnlyUserData(const Path& folder) const;

    /// The path and the folders above it, short of the root.
    static PathSet pathAndAllParents(const Path& path);
    static bool isItemSetInPathList(const PathSet& items, const PathSet& list);
    /// Whether the list holds the path or, with its "/", a folder above it.
    static bool isPathContainedInPathList(const Path& path, const PathSet& list);

private:
    struct Classification {
        /// Null until a walk has succeeded.
        std::shared_ptr<const PVPathsDirectoryClassifier> top;
        Seconds elapsedTime{};
    };
    struct LinkManifests;

    static constexpr std::string_view systemFilesFromReceiptsKey = "systemFilesFromReceipts";

    PVPaths(std::shared_ptr<PVSystem_Daemon> system,
            std::shared_ptr<PVSystem_Daemon> comparisonSystem, PVRequestType migrationType);

    /// Null while the source has none, or has gone.
    std::shared_ptr<PVSystem_FileManagerProtocol> sourceFileSystem() const;
    Classification classification();

    // On the classifier queue.
    Result<void> doFilesystemClassification();
    Result<void> enumerateFilesystem();
    void examineComparisonSystem();
    Result<void> prefetchLists();
    bool isSourceReadable() const;
    void logPathingReport();

    // On the user-home queue.
    void doUserHomeProcessing();
    void processUserHomes();

    std::shared_ptr<PVPathsUserHomeScanner> scannerOfUserHome(const Path& home) const;
    Receipts receiptsOfKind(std::vector<packages::Receipt> PVSortedReceipts::* kind) const;
    SharedPathSet cachedFilesFromReceipts(std::string_view key,
                                          Receipts (PVPaths::*receipts)() const,
                                          bool persistent) const;
    const LinkManifests& linkManifests() const;
    LinkManifests loadAllLinkManifests() const;
    void findIncompatibleApps() const;

    const PVRequestType m_migrationType;
    const std::shared_ptr<PVSystem_Daemon> m_initialSystem;
    const std::shared_ptr<PVSystem_Daemon> m_initialComparisonSystem;
    const PVLongTermIdentifier m_systemLongTermIdentifier;
    const std::optional<PVLongTermIdentifier> m_comparisonSystemLongTermIdentifier;
    std::atomic<bool> m_avoidUsingSystemScanner = false;
    std::atomic<bool> m_collectDataForBackgroundMigrations = false;
    std::atomic<bool> m_processedUserHomes = false;
    std::atomic<bool> m_cancel = false;

    const Queue m_classifierQueue = Queue::serial("Filesystem Classifier");
    const Queue m_userHomeProcessQueue = Queue::serial("Filesystem Classifier (User Homes)");

    const std::unique_ptr<PVConfMigrator> m_confMigrator;
    const std::unique_ptr<PVPathsCache> m_cache;
    std::unique_ptr<const PVListedPaths> m_listedPaths;
    const std::unique_ptr<PVPathsDirectoryClassifier> m_preliminaryClassifier;
    /// What a failed walk ended with. Confined to the classifier queue.
    std::optional<Error> m_walkFailure;
    Guarded<Classification> m_classification;

    Guarded<std::optional<Path>> m_exemplarTemplate;
    Guarded<std::shared_ptr<PVPathsBundleScanner>> m_bundleScanner;
    Guarded<std::shared_ptr<PVPathsAppDownloadScanner>> m_appDownloadScanner;
    Guarded<std::vector<std::shared_ptr<PVUser>>> m_auxilaryUserObjects;
    Guarded<UserHomeScanners> m_userHomeScanners;
    Guarded<Redirections> m_allRedirections;
    Guarded<Redirections> m_allLocalRedirections;

    /// Held for the whole search, which may move files and so must happen once.
    mutable std::mutex m_incompatibleAppsMutex;
    mutable Guarded<std::shared_ptr<PVCollectIncompatibleApps>> m_incompatibleAppsData;

    /// Shared with the home scanners, so that a listener added during a scan is reached.
    const std::shared_ptr<Guarded<UserSizeDelegates>> m_preliminaryUserSizeDelegates =
        std::make_shared<Guarded<UserSizeDelegates>>();
    Guarded<PathGroupSizeDelegates> m_preliminaryPathGroupSizeDelegates;
    Guarded<std::vector<std::shared_ptr<PVPathsProgressInfoDelegateProtocol>>>
        m_progressInfoDelegates;
};

} // namespace portavo
