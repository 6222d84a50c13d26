#pragma once

#include "service/protocol/PVWindowsCustomPathSizeType.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace portavo {

class PVSystem_Daemon;
class PVUser;

/// Hears a component's running size while the PC sizes it.
class PVWindowsAnalyzerPreliminaryComponentSizeCallback {
public:
    virtual ~PVWindowsAnalyzerPreliminaryComponentSizeCallback() = default;
    virtual void preliminarySizeForComponent(std::uint64_t size, std::int64_t component) = 0;
};

/// Hears the running size of the managed custom paths of a type, for one PC user or for none.
class PVWindowsAnalyzerPreliminaryCustomPathSizeCallback {
public:
    virtual ~PVWindowsAnalyzerPreliminaryCustomPathSizeCallback() = default;
    virtual void preliminarySizeForCustomPaths(std::uint64_t size, PVWindowsCustomPathSizeType type,
                                               const std::optional<std::string>& userSID) = 0;
};

/// Finds out what a Windows PC has to offer, and how large it is. Thread-safe.
// TODO(windows): keep the two systems and analyse the PC.
class PVWindowsAnalyzer {
public:
    /// Null while PCs cannot be analysed.
    static std::shared_ptr<PVWindowsAnalyzer>
    create(const std::shared_ptr<PVSystem_Daemon>& system,
           const std::shared_ptr<PVSystem_Daemon>& comparisonSystem);
    /// Whether the managed settings name custom paths for a PC.
    static bool hasCustomPaths();

    /// Looked up in the scanner on every use, so null once the system has gone.
    std::shared_ptr<PVSystem_Daemon> system() const { return nullptr; }
    std::shared_ptr<PVSystem_Daemon> comparisonSystem() const { return nullptr; }

    // Listeners are held strongly: one that holds the analyzer must remove itself.
    void addPreliminarySizeDelegate(
        std::shared_ptr<PVWindowsAnalyzerPreliminaryComponentSizeCallback> delegate,
        std::int64_t component);
    void
    removePreliminarySizeDelegate(const PVWindowsAnalyzerPreliminaryComponentSizeCallback* delegate,
                                  std::int64_t component);
    void addPreliminaryCustomPathsSizeDelegate(
        std::shared_ptr<PVWindowsAnalyzerPreliminaryCustomPathSizeCallback> delegate);
    void removePreliminaryCustomPathsSizeDelegate(
        const PVWindowsAnalyzerPreliminaryCustomPathSizeCallback* delegate);

    /// The callbacks run once, on another thread.
    void sizeOfComponent(std::int64_t component, std::function<void(std::uint64_t)> callback);
    /// Per user for the types of a user's home, else totals, and `user` is not read.
    void sizeOfCustomPathsType(PVWindowsCustomPathSizeType type, std::shared_ptr<PVUser> user,
                               std::function<void(std::uint64_t)> callback);
    /// The PC user with that SID. Null if there is none.
    std::shared_ptr<PVUser> userWithSID(const std::string& sid) const;

    void cancelAnalysis() { m_cancelled = true; }
    bool cancelled() const { return m_cancelled; }

private:
    std::atomic<bool> m_cancelled = false;
};

} // namespace portavo
