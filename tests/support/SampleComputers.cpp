/*
 * Sets up a pair of sample computers in folders and drives the process-wide disk manager and
 * scanner over them. The old computer is watched as a disk, and startScanning() registers a
 * scanner client, which waitForSystem() does on demand. Unplugging and plugging in rename the old
 * computer's folder and have the disk manager look again.
 */
#include "support/SampleComputers.h"

#include "engine/PVMigrateEngine.h"
#include "engine/manager/PVManager.h"
#include "platform/disks/DLManager.h"
#include "sources/PVSystem_Daemon.h"
#include "sources/scanner/PVSystemScanner.h"
#include "support/ScannerClient.h"
#include "support/Testing.h"

#include <cstdlib>
#include <filesystem>

namespace portavo::test {

// Members are initialized in the order the class declares them, whatever this list says, and
// m_root opens the folder that makeNewComputer fills.
SampleComputers::SampleComputers()
    : m_old(must(sample::makeOldComputer(oldHostPath()))),
      m_new(must(sample::makeNewComputer(newHostPath()))),
      m_root(must(SystemRoot::open(newHostPath()))) {
    DLManager::shared()->watch(oldHostPath());
}

void returnEngineToIdle() {
    if (!PVManager::currentRequest())
        return;
    PVManager::sharedManager().engine()->returnToIdleForTesting();
    PVManager::sharedManager().waitForRequestQueue();
}

SampleComputers::~SampleComputers() {
    // The scanner and the disk manager are shared by the whole process, so what this object added
    // has to be taken out here or it would reach the next test.
    if (m_client)
        PVSystemScanner::sharedScanner().removeScannerClient(m_client.get());
    DLManager::shared()->unplugAll();
}

void SampleComputers::startScanning() {
    if (m_client)
        return;
    m_client = std::make_shared<ScannerClient>(PVScanningLocalVolumes);
    PVSystemScanner::sharedScanner().addScannerClient(m_client);
}

std::shared_ptr<PVSystem_Daemon> SampleComputers::newSystem() const {
    // Once for each object, so later calls in the same test do not drop the cached data again.
    const auto current = PVSystemScanner::sharedScanner().currentSystem();
    // This computer's system is the process's, and may have read an earlier test's accounts.
    std::call_once(m_currentSystemRefreshed, [&] { current->invalidateCachedData(); });
    return current;
}

std::shared_ptr<PVSystem_Daemon> SampleComputers::oldSystem() {
    return waitForSystem(m_old.volumeUUID);
}

std::shared_ptr<PVSystem_Daemon> SampleComputers::waitForSystem(const std::string& volumeUUID) {
    startScanning();
    std::shared_ptr<PVSystem_Daemon> system;
    const bool isListed = eventually([&] {
        system = PVSystemScanner::sharedScanner().findSystemByIdentifier(volumeUUID);
        return system != nullptr;
    });
    if (!isListed)
        throw std::runtime_error("The scanner never listed the volume " + volumeUUID);
    return system;
}

void SampleComputers::unplugOld() {
    // Looked up before the folder moves, since a system that is no longer listed could not be
    // found to wait for. If the scanner had not listed it, the wait is skipped.
    const auto system = PVSystemScanner::sharedScanner().findSystemByIdentifier(m_old.volumeUUID);
    std::filesystem::rename(oldHostPath().bytes, (m_folder.path() / "unplugged").bytes);
    DLManager::shared()->refresh();
    if (system && !eventually([&] { return !system->valid(); }))
        throw std::runtime_error("The scanner still lists the old computer");
}

void SampleComputers::plugOldIn() {
    std::filesystem::rename((m_folder.path() / "unplugged").bytes, oldHostPath().bytes);
    DLManager::shared()->refresh();
}

std::optional<SystemRoot> shareComputersWithChild(std::optional<SampleComputers>& computers,
                                                  std::string& sourceUUID) {
    // The variable marks a child process: it opens the computers its parent made and leaves
    // `computers` as it was. In the parent it is unset, so the computers are made here and their
    // paths exported, and the empty result tells the caller which side it is on.
    if (const char* root = std::getenv("FIRST_DAEMON_ROOT")) {
        std::optional<SystemRoot> parentsRoot(must(SystemRoot::open(HostPath(root))));
        DLManager::shared()->watch(HostPath(std::getenv("FIRST_DAEMON_SOURCE")));
        sourceUUID = std::getenv("FIRST_DAEMON_SOURCE_UUID");
        return parentsRoot;
    }
    sourceUUID = computers.emplace().oldComputer().volumeUUID;
    ::setenv("FIRST_DAEMON_ROOT", computers->newHostPath().bytes.c_str(), 1);
    ::setenv("FIRST_DAEMON_SOURCE", computers->oldHostPath().bytes.c_str(), 1);
    ::setenv("FIRST_DAEMON_SOURCE_UUID", sourceUUID.c_str(), 1);
    // The next test of the process is nobody's child.
    atTestEnd([] {
        for (const char* name :
             {"FIRST_DAEMON_ROOT", "FIRST_DAEMON_SOURCE", "FIRST_DAEMON_SOURCE_UUID"})
            ::unsetenv(name);
    });
    return std::nullopt;
}

} // namespace portavo::test
