#include "engine/manager/PVManager.h"

#include "engine/PVEngineDelegateProxy.h"
#include "engine/PVMigrateEngine.h"
#include "networking/PVHaulwaySSL.h"
#include "networking/PVHaulwayServer.h"
#include "networking/PVNNetworkMigrationBrowser.h"
#include "service/protocol/PVEngineProgressStatus.h"
#include "service/protocol/PVRequestEnums.h"
#include "sources/network/PVSystem_Daemon_Windows.h"
#include "utils/PVLogging.h"

#include <random>

namespace portavo {
namespace {

/// Shows the other computer's migration as if this engine were running it.
void relay(const PVHaulwayServer::Status& status, PVEngineDelegateProxy& listeners) {
    if (status.text)
        listeners.engineProcessingText({.text = status.text});
    if (!status.progress.empty())
        listeners.engineProgressUpdate(
            PVEngineProgressStatus::fromDictionary(status.progress.front()));
    if (status.errorsAndWarnings) {
        PVLogging::info("Source has completed its job.");
        listeners.migrationRequestCompletedState(PVRequestState::Standard, PVRequestState::Done,
                                                 *status.errorsAndWarnings);
    }
    if (status.interfaceType != PVConnectionMethod::None)
        listeners.sourceDralInterfaceTypeChanged(status.interfaceName, status.interfaceType,
                                                 status.interfaceIcon);
}

} // namespace

bool PVManager::canGenerateValidTXTRecordForSourcePath(const Path& sourcePath) {
    return PVHaulwayServer::canGenerateValidTXTRecordForSourcePath(sourcePath);
}

PVServerStart
PVManager::startNetworkMigrationServerUsingSourcePath(const Path& sourcePath,
                                                      std::optional<std::string> secretPassword) {
    // On the request queue, so that no scan can start a migration meanwhile.
    return m_requestQueue.sync([&]() -> PVServerStart {
        if (!m_engine->isEngineState(PVEngineState::Idle))
            return {PVServerStart::Reason::EngineIsBusy};
        if (haulwayServer())
            return {PVServerStart::Reason::AlreadyServing};

        // One set in the settings' file since the daemon started would be served with it.
        PVSystem_Daemon_Windows::keepAgentSessionSecretInKeychain();
        systemRetain();
        const std::string name = fmt::format("NetMig-{}", std::random_device()());
        PVNNetworkMigrationBrowser::addLocalInstanceName(name);

        const auto server = PVHaulwayServer::create(name, sourcePath);
        m_haulwayServer.set(server);
        server->setSecretPassword(std::move(secretPassword));
        if (!allowLocalNetworkServer.get())
            server->setStatusBlock([this](const PVHaulwayServer::Status& status) {
                relay(status, m_engine->delegate());
            });
        server->start();
        return {PVServerStart::Reason::Started};
    });
}

void PVManager::stopNetworkMigrationServer() {
    // Until it has stopped the server is still there for a start to find, which then answers
    // that one serves already.
    const std::lock_guard stopping(m_haulwayServerStopping);
    if (const auto server = m_haulwayServer.get()) {
        server->stop();
        m_haulwayServer.set(nullptr);
        // The hold that the start took, or the system would stay awake and its backups
        // suspended after every later migration of this daemon.
        releaseSystemAssertions(false);
    }
}

void PVManager::setTrustedPassCode(std::optional<std::uint64_t> passCode) {
    PVHaulwaySSL::userRespondedToPasscode(passCode.value_or(PVHaulwaySSL::rejectedPasscode));
}

void PVManager::deleteNetworkMigrationKeychain() {
    PVHaulwaySSL::deleteKeychain();
}

} // namespace portavo
