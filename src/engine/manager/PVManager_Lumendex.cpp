#include "engine/manager/PVManager.h"

#include "engine/manager/PVManager_State.h"
#include "engine/request/PVMigrationRequest.h"
#include "platform/base/Preferences.h"
#include "platform/system/processes/Process.h"
#include "sources/PVSystem_Daemon.h"
#include "utils/PVLogging.h"
#include "utils/access/PVSystem_FileManagerProtocol.h"

namespace portavo {
namespace {

constexpr Seconds beginTimeLimit = 30s;
constexpr Seconds debugDelay = 600s;
constexpr Seconds slowFile = 20s;
constexpr Seconds shortWait = 60s;
constexpr Seconds longWait = 240s;
/// The index does not announce that it has drained.
constexpr Seconds drainPollPeriod = 1s;

std::shared_ptr<PVSystem_Daemon> currentTarget() {
    const auto request = PVManager::currentRequest();
    return request ? request->targetSystem.get() : nullptr;
}

/// An index belongs to a whole volume, also where the system lies deeper in it.
Path indexRootFor(const Path& systemRoot) {
    if (!systemRoot.isBelow("/Volumes"))
        return systemRoot.withoutTrailingSlash();
    return Path("/Volumes") / systemRoot.components()[1];
}

void gatherDiagnosticsIfWanted() {
    if (Preferences::standard().value("PortavoGatherLumendexInformation").isTrue())
        PVManager::gatherLumendexDebuggingInformation();
}

/// -1 if the tool could not be run.
int exitStatusOf(const Path& tool, std::vector<std::string> arguments) {
    auto launch = Process::tool(tool, std::move(arguments));
    if (!launch)
        return -1;
    const auto exit = Process::run(std::move(*launch));
    return exit ? exit->status : -1;
}

} // namespace

bool PVManager::lumendexSuspended() const {
    return m_lumendex->suspended;
}

bool PVManager::skipLumendexIndexing() const {
    return m_lumendex->skipIndexing;
}

std::uint64_t PVManager::totalTimeSpentWaitingForLumendex() const {
    return m_lumendex->secondsSpentWaiting;
}

void PVManager::resetLumendexIndexing() {
    m_lumendex->lastHeartbeat.set(std::nullopt);
    m_lumendex->skipIndexing = false;
    m_lumendex->secondsSpentWaiting = 0;
}

bool PVManager::shouldPerformLumendexOperations() const {
    if (!SearchIndex::shared()->isAvailable() || isUpgradeOrSUInProgress() ||
        skipLumendexIndexing())
        return false;
    const auto target = currentTarget();
    return target && target == PVSystem_Daemon::currentSystem();
}

void PVManager::disableLumendexIndexing() {
    const auto request = currentRequest();
    const auto target = request ? request->targetSystem.get() : nullptr;
    const std::optional<Path> targetPath = target ? target->path() : std::nullopt;
    if (!targetPath || lumendexSuspended() || !shouldPerformLumendexOperations())
        return;

    std::optional<Path> sourceRoot;
    const auto source = request->sourceSystem.get();
    if (const std::optional<Path> sourcePath = source ? source->path() : std::nullopt)
        sourceRoot = indexRootFor(*sourcePath);

    resetLumendexIndexing();
    const auto session =
        SearchIndex::shared()->createCopySession(sourceRoot, indexRootFor(*targetPath));
    m_lumendex->session.set(session);
    if (!session)
        return;

    const Event answered;
    m_lumendex->indexQueue.async([this, session, answered] {
        if (auto begun = session->begin())
            m_lumendex->suspended = true;
        else
            PVLogging::warning("Error calling QXCopySessionBegin: {}", begun.error());
        answered.set();
    });
    if (!answered.waitFor(beginTimeLimit)) {
        PVLogging::warning(
            "Lumendex queue is stuck, unable to call QXCopySessionBegin(). Disabling further Lumendex operations");
        m_lumendex->skipIndexing = true;
    }
}

void PVManager::enableLumendexIndexing() {
    if (isUpgradeOrSUInProgress() || !m_lumendex->suspended.exchange(false))
        return;
    m_lumendex->indexQueue.async([session = m_lumendex->session.get()] {
        if (auto ended = session->end(); !ended)
            PVLogging::warning("Error calling QXCopySessionEnd: {}", ended.error());
    });
}

void PVManager::indexFileAtPath(const Path& file) {
    // This comes for every copied file, so the cheap test goes first.
    if (lumendexSuspended() && shouldPerformLumendexOperations())
        m_lumendex->indexQueue.async([this, file] { indexFileOnIndexQueue(file); });
}

void PVManager::indexFileOnIndexQueue(const Path& file) {
    const Clock::TimePoint start = Clock::now();
    // The hand-off may have given up since this file was queued.
    if (!skipLumendexIndexing()) {
        if (delayLumendexIndexing.get()) {
            PVLogging::info("Delaying Lumendex indexing...");
            Clock::sleep(debugDelay);
        }
        const auto indexed = m_lumendex->session.get()->indexFile(file);
        if (!indexed && !m_lumendex->skipIndexing.exchange(true))
            PVLogging::warning("QXCopySessionIndexFile failed for {} with error {}", file,
                               indexed.error());
    }

    const Clock::TimePoint end = Clock::now();
    if (const Seconds elapsed = end - start; elapsed > slowFile) {
        PVLogging::info("Lumendex indexing is slower than 20s/file: {:f} to index {}",
                        elapsed.count(), file);
        gatherDiagnosticsIfWanted();
    }
    m_lumendex->lastHeartbeat.set(end);
}

void PVManager::enterUserHome(const Path& home, const Path& newHome) {
    if (const auto session = m_lumendex->session.get();
        session && shouldPerformLumendexOperations())
        m_lumendex->indexQueue.async([=] { session->enterUserDirectory(home, newHome); });
}

void PVManager::leaveUserHome(const Path& home, const Path& newHome) {
    if (const auto session = m_lumendex->session.get();
        session && shouldPerformLumendexOperations())
        m_lumendex->indexQueue.async([=] { session->leaveUserDirectory(home, newHome); });
}

bool PVManager::lumendexStillIndexing() const {
    const auto target = currentTarget();
    const auto fileSystem = target ? target->fileSystem() : nullptr;
    const std::optional<Path> root = fileSystem ? fileSystem->slash() : std::nullopt;
    return root && SearchIndex::shared()->migrationFilesInFlight(*root) > 0;
}

bool PVManager::lumendexDrainsWithin(Seconds limit) const {
    const Clock::TimePoint start = Clock::now();
    while (lumendexStillIndexing()) {
        if (Clock::since(start) >= limit)
            return false;
        Clock::sleep(drainPollPeriod);
    }
    return true;
}

void PVManager::waitForLumendexToIndex(const std::function<void()>& keepAlive) {
    if (!shouldPerformLumendexOperations() ||
        Seconds(totalTimeSpentWaitingForLumendex()) >= shortWait + longWait)
        return;

    const Clock::TimePoint start = Clock::now();
    if (!lumendexDrainsWithin(shortWait)) {
        if (keepAlive)
            keepAlive();
        if (!lumendexDrainsWithin(longWait)) {
            gatherDiagnosticsIfWanted();
            PVLogging::info("Skipping indexing for Lumendex...");
            m_lumendex->skipIndexing = true;
            // Past the index queue, which is what is stuck.
            if (const auto session = m_lumendex->session.get())
                session->cancel();
        }
    }
    m_lumendex->secondsSpentWaiting += static_cast<std::uint64_t>(Clock::since(start).count());
}

void PVManager::gatherLumendexDebuggingInformation() {
    PVLogging::info("Gathering Lumendex debugging information... This may take a few minutes...");

    PVLogging::info("Running lumenprobe...");
    if (const int status = exitStatusOf("/usr/bin/lumenprobe", {"-w", "-n"}))
        PVLogging::warning("lumenprobe returned {}", status);
    else
        PVLogging::info(
            "Lumendex debug information should be available at: /private/var/tmp/COMPUTER_NAME.lumenprobe");

    PVLogging::info("Running vestigo...");
    if (const int status = exitStatusOf("/usr/bin/vestigo", {"-l", "-b"}))
        PVLogging::warning("vestigo returned {}", status);
    else
        PVLogging::info(
            "vestigo should be available at: /private//var/tmp/vestigo_2015.06.02_16-08-13-0700.tar.gz");
}

} // namespace portavo
