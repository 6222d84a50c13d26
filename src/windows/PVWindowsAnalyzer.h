#pragma once

#include <atomic>
#include <memory>

namespace portavo {

class PVSystem_Daemon;

/// Finds out what a Windows PC has to offer, and how large it is. Thread-safe.
// TODO(windows): keep the two systems and analyse the PC.
class PVWindowsAnalyzer {
public:
    /// Looked up in the scanner on every use, so null once the system has gone.
    std::shared_ptr<PVSystem_Daemon> system() const { return nullptr; }
    std::shared_ptr<PVSystem_Daemon> comparisonSystem() const { return nullptr; }

    void cancelAnalysis() { m_cancelled = true; }
    bool cancelled() const { return m_cancelled; }

private:
    std::atomic<bool> m_cancelled = false;
};

} // namespace portavo
