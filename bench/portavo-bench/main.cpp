// Runs one piece of a migration on its own, for scripts/bench to time.

#include "accounts/PVUIDGIDTranslator.h"
#include "copy/PVCopyEngine.h"
#include "copy/PVCopyEngineNopCopier.h"
#include "paths/PVPaths.h"
#include "platform/base/Format.h"
#include "platform/base/queues/MainQueue.h"
#include "platform/disks/DLManager.h"
#include "platform/system/processes/Process.h"
#include "platform/system/root/SystemRoot.h"
#include "service/protocol/PVRequestEnums.h"
#include "sources/PVSystem_Daemon.h"
#include "sources/scanner/PVSystemScanner.h"

namespace portavo {
namespace {

constexpr std::string_view usage = "Usage: portavo-bench copy ROOT VOLUME FOLDER\n"
                                   "       portavo-bench classify ROOT VOLUME\n";

using System = std::shared_ptr<PVSystem_Daemon>;

struct LocalVolumes : PVSystemScannerDaemonClient {
    const Observable<PVScannerStateMask>& requestedDaemonScannerState() const override {
        return mask;
    }
    Observable<PVScannerStateMask> mask{PVScanningLocalVolumes};
};

Result<System> findSource(const HostPath& volume) {
    DLManager::shared()->watch(volume);
    static const auto client = std::make_shared<LocalVolumes>();
    PVSystemScanner::sharedScanner().addScannerClient(client);

    const std::string uuid = DLManager::shared()->disks().back()->volumeUUID().value_or("");
    for (const auto start = Clock::now(); Clock::since(start) < 10s; Clock::sleep(1ms)) {
        if (auto system = PVSystemScanner::sharedScanner().findSystemByIdentifier(uuid))
            return system;
    }
    return fail(PlatformError::Failed, "The volume holds no system");
}

/// As a home is copied: through a staging folder, and with the owner 501 becoming 502.
Result<void> copyFolder(const System& source, const System& target, const Path& folder) {
    auto translator = std::make_shared<PVUIDGIDTranslator>();
    translator->setExistingUIDs({0, 501});
    translator->setExistingGIDs({0, 20});
    translator->setOverwriteUsernames({});
    translator->setUidTranslationTable({{0, 0}, {501, 502}});

    auto copier = std::make_shared<PVCopyEngineNopCopier>();
    copier->setRelativeSourcePath(folder);
    copier->setRelativeDestinationPath(folder);
    copier->setOverwriteDestination(true);
    copier->setSupportResumption(true);

    const auto engine = std::make_shared<PVCopyEngine>(source, target);
    engine->setUseSandbox(false);
    engine->setUidGidTranslator(translator);
    if (!engine->runWithCopier(copier))
        return fail(PlatformError::Failed, "The copy failed");
    return {};
}

Result<void> classify(const System& source, const System& target) {
    const auto pather = PVPaths::create(source, target, PVRequestType::Traditional);
    TRY(pather->ensureFilesystemIsClassified());
    fmt::print("Other files: {} bytes in {} items\n",
               pather->totalSizeOfPathsIn(PVPathCategory::Slash),
               pather->totalCountOfPathsIn(PVPathCategory::Slash));
    return {};
}

Result<void> run(const std::vector<std::string>& arguments) {
    const SystemRoot root = TRY(SystemRoot::open(HostPath(arguments[1])));
    const System source = TRY(findSource(HostPath(arguments[2])));
    const System target = PVSystemScanner::sharedScanner().currentSystem();
    return arguments[0] == "copy" ? copyFolder(source, target, Path(arguments[3]).asFolder())
                                  : classify(source, target);
}

} // namespace
} // namespace portavo

int main(int argc, char** argv) {
    using namespace portavo;

    const std::vector<std::string> arguments(argv + 1, argv + argc);
    if (!(argc == 5 && arguments[0] == "copy") && !(argc == 4 && arguments[0] == "classify")) {
        fmt::print(stderr, usage);
        return 2;
    }
    Queue::global().async([&] {
        const auto outcome = run(arguments);
        if (!outcome)
            fmt::print(stderr, "portavo-bench: {}\n", outcome.error().message());
        MainQueue::quit(outcome ? 0 : 1);
    });
    exitProcess(MainQueue::run());
}
