#pragma once

#include "platform/base/Guarded.h"
#include "platform/base/queues/Queue.h"
#include "platform/base/values/Value.h"
#include "service/protocol/PVWindowsCustomPathSizeType.h"
#include "sources/PVLongTermIdentifier.h"
#include "windows/PVManagedPreferences.h"
#include "windows/PVWindowsCustomPath.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace portavo {

class PVSystem_Daemon;
class PVSystem_Daemon_Windows;
class PVUser;
class PVWindowsUser_Daemon;

/// Hears a component's running size while the PC sizes it.
class PVWindowsAnalyzerPreliminaryComponentSizeCallback {
public:
    virtual ~PVWindowsAnalyzerPreliminaryComponentSizeCallback() = default;
    virtual void preliminarySizeForComponent(std::uint64_t size, std::int64_t component) = 0;
};

/// Hears the running size of the managed custom paths of a type, for one PC user (by SID) or for
/// none. Called on the analysis queue, while whoever asked for a size waits: it must not ask for
/// one itself.
class PVWindowsAnalyzerPreliminaryCustomPathSizeCallback {
public:
    virtual ~PVWindowsAnalyzerPreliminaryCustomPathSizeCallback() = default;
    virtual void preliminarySizeForCustomPaths(std::uint64_t size, PVWindowsCustomPathSizeType type,
                                               const std::optional<std::string>& userSID) = 0;
};

/// For a migration from a PC, what the path classifier is for other sources: it loads the custom
/// paths that the managed settings impose, sizes them once on the PC, and passes the sizing of
/// components on to the PC source. It keeps its systems by their identifiers only.
///
/// Thread-safe. The analysis runs once, on the analyzer's own serial queue; whoever needs its
/// results waits for it.
class PVWindowsAnalyzer : public std::enable_shared_from_this<PVWindowsAnalyzer> {
public:
    /// For the PC source and the target.
    static std::shared_ptr<PVWindowsAnalyzer>
    create(const std::shared_ptr<PVSystem_Daemon>& system,
           const std::shared_ptr<PVSystem_Daemon>& comparisonSystem);

    // The managed settings

    /// One record for each path entry that has a "SourcePath" and a "TargetPath", in order.
    static std::vector<PVWindowsCustomPath> customPathsFromProfile(const Array& pathEntries);
    /// The "Paths" of the first forced "CustomBehavior" entry whose "Context" is "Windows".
    static std::optional<Array> loadCustomPathsFromProfile();
    /// Whether the managed settings name custom paths for a PC.
    static bool hasCustomPaths();
    /// None unless hasCustomPaths().
    std::optional<std::vector<PVWindowsCustomPath>> customPathsFromProfile() const;

    // The systems, looked up in the scanner on every use, so null once one has gone

    std::shared_ptr<PVSystem_Daemon_Windows> system() const;
    std::shared_ptr<PVSystem_Daemon> comparisonSystem() const;
    const std::optional<PVLongTermIdentifier>& longTermSourceSystemIdentifier() const {
        return m_sourceIdentifier;
    }
    const std::optional<PVLongTermIdentifier>& longTermComparisonSystemIdentifier() const {
        return m_comparisonIdentifier;
    }
    /// The PC user with that SID. Null if there is none.
    std::shared_ptr<PVUser> userWithSID(const std::string& sid) const;

    // The analysis

    /// Only on the analysis queue.
    void analyzeSystem();
    /// analyzeSystem() unless it has run. Only on the analysis queue.
    void doAnalysis();
    /// Returns once the analysis has run; it runs at most once, whoever asks. Not on the analysis
    /// queue.
    void ensureSystemIsAnalyzed();
    bool isSystemAnalyzed() const { return m_finished; }
    /// Stops nothing: an analysis that runs ends, and one asked for later still runs.
    void cancelAnalysis() { m_cancelled = true; }
    bool cancelled() const { return m_cancelled; }

    // Its results, which do not change once the analysis has run

    /// The managed custom paths with their sizes; none without a managed entry.
    std::optional<std::vector<PVWindowsCustomPath>> customPaths() const;
    std::uint64_t customSystemPathsSize() const;
    std::uint64_t customSystemToUserPathsSize() const;
    /// By PC user SID.
    std::map<std::string, std::uint64_t> customUserToUserPathSizes() const;
    std::map<std::string, std::uint64_t> customUserToSystemPathSizes() const;

    // Sizes

    /// The PC source sizes the component with that identifier; the callback runs once, later, on
    /// another thread.
    void sizeOfComponent(std::int64_t component, std::function<void(std::uint64_t)> callback);
    /// Analyses first if need be, then calls back at once: for the types of a PC home the entry of
    /// `user` (a PC user; 0 without one), else the total; 0 for another type. The callback may be
    /// empty.
    void sizeOfCustomPathsType(PVWindowsCustomPathSizeType type,
                               const std::shared_ptr<PVUser>& user,
                               const std::function<void(std::uint64_t)>& callback);

    // Listeners are held strongly: one that holds the analyzer must remove itself. Each is called
    // in the order it was added, on a copy of the list, outside the analyzer's lock.

    void addPreliminarySizeDelegate(
        std::shared_ptr<PVWindowsAnalyzerPreliminaryComponentSizeCallback> delegate,
        std::int64_t component);
    void
    removePreliminarySizeDelegate(const PVWindowsAnalyzerPreliminaryComponentSizeCallback* delegate,
                                  std::int64_t component);
    void notifyPreliminarySizeDelegatesForComponent(std::int64_t component, std::uint64_t size);
    void addPreliminaryCustomPathsSizeDelegate(
        std::shared_ptr<PVWindowsAnalyzerPreliminaryCustomPathSizeCallback> delegate);
    void removePreliminaryCustomPathsSizeDelegate(
        const PVWindowsAnalyzerPreliminaryCustomPathSizeCallback* delegate);
    void notifyPreliminarySizeDelegatesForCustomPaths(std::uint64_t size,
                                                      PVWindowsCustomPathSizeType type,
                                                      const std::optional<std::string>& userSID);

    /// The serial queue "Analysis Queue".
    const Queue& analysisQueue() const { return m_analysisQueue; }

private:
    PVWindowsAnalyzer(std::optional<PVLongTermIdentifier> system,
                      std::optional<PVLongTermIdentifier> comparisonSystem);

    // The analysis of one custom path, `index` in the results: a PC path in the PC users' homes is
    // sized in each of them, a fixed one once. `pc` is null once the PC has gone.
    void sizeInEachHome(std::size_t index, const PVWindowsCustomPath& path,
                        PVSystem_Daemon_Windows* pc,
                        const std::vector<std::shared_ptr<PVWindowsUser_Daemon>>& users);
    void sizeOnce(std::size_t index, const PVWindowsCustomPath& path, PVSystem_Daemon_Windows* pc,
                  const std::vector<std::shared_ptr<PVWindowsUser_Daemon>>& users);

    struct Results {
        std::optional<std::vector<PVWindowsCustomPath>> customPaths;
        std::uint64_t customSystemPathsSize = 0;
        std::uint64_t customSystemToUserPathsSize = 0;
        std::map<std::string, std::uint64_t> customUserToUserPathSizes;
        std::map<std::string, std::uint64_t> customUserToSystemPathSizes;
    };

    const std::optional<PVLongTermIdentifier> m_sourceIdentifier;
    const std::optional<PVLongTermIdentifier> m_comparisonIdentifier;
    Queue m_analysisQueue;
    std::atomic<bool> m_finished = false;
    std::atomic<bool> m_cancelled = false;
    /// Written only by the analysis.
    Guarded<Results> m_results;

    mutable std::mutex m_delegateLock;
    std::map<std::int64_t,
             std::vector<std::shared_ptr<PVWindowsAnalyzerPreliminaryComponentSizeCallback>>>
        m_preliminaryComponentSizeDelegates;
    std::vector<std::shared_ptr<PVWindowsAnalyzerPreliminaryCustomPathSizeCallback>>
        m_preliminaryCustomPathsSizeDelegates;
};

} // namespace portavo
