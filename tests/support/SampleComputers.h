#pragma once

#include "platform/system/root/SystemRoot.h"
#include "rig/sample/Computers.h"
#include "support/TemporaryFolder.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace portavo {
class PVSystem_Daemon;
class PVSystemScannerDaemonClient;
} // namespace portavo

namespace portavo::test {

/// Leaves the daemon's one engine idle, as a restart would, for the next test of the process: a
/// run under way is stopped, and a request that is done or waits for a restart is finished with.
/// Call it while the root that the request lies on is still there.
void returnEngineToIdle();

/// Two whole computers in a temporary folder: the new sample, opened as "/", and the old one,
/// plugged in as a volume. Make it before anything that reaches the scanner, and only once.
///
///     SampleComputers computers;
///     must(computers.oldBuilder().addAccount({"cleo", "Cleo Dahl", 504}));
///     auto source = computers.oldSystem();
///
/// Nothing is scanned until a system is asked for, so a test can change the samples first.
class SampleComputers {
public:
    SampleComputers();
    ~SampleComputers();

    /// Where the old computer's files are.
    static Path oldRoot() { return "/Volumes/Old Disk/"; }
    static sample::Builder oldBuilder() { return sample::Builder(oldRoot()); }
    static sample::Builder newBuilder() { return sample::Builder("/"); }

    const sample::Computer& oldComputer() const { return m_old; }
    const sample::Computer& newComputer() const { return m_new; }
    HostPath oldHostPath() const { return m_folder.path() / "old"; }
    HostPath newHostPath() const { return m_folder.path() / "new"; }
    /// The host folder around both, which no path of this computer can reach.
    const TemporaryFolder& outside() const { return m_folder; }

    /// Keeps the scanner listing local volumes for as long as the fixture lives.
    void startScanning();
    /// The scanner's current system.
    std::shared_ptr<PVSystem_Daemon> newSystem() const;
    /// These start scanning and wait until the scanner lists the system. They throw if it never
    /// does.
    std::shared_ptr<PVSystem_Daemon> oldSystem();
    std::shared_ptr<PVSystem_Daemon> waitForSystem(const std::string& volumeUUID);

    /// Returns once the scanner has let the old computer's system go.
    void unplugOld();
    /// The system that oldSystem() answers afterwards is a new object.
    void plugOldIn();

private:
    TemporaryFolder m_folder;
    sample::Computer m_old;
    sample::Computer m_new;
    SystemRoot m_root;
    mutable std::once_flag m_currentSystemRefreshed;
    std::shared_ptr<PVSystemScannerDaemonClient> m_client;
};

/// For a test that runs itself again as a child, to play a daemon that dies. The parent makes the
/// computers and hands them to the child through the environment; the child opens the parent's
/// root, which it must keep for as long as it runs, and plugs in its source. Call it in SetUp(),
/// before anything is scanned. Both learn the old computer's volume UUID.
std::optional<SystemRoot> shareComputersWithChild(std::optional<SampleComputers>& computers,
                                                  std::string& sourceUUID);

} // namespace portavo::test
