#include "engine/manager/PVManager.h"

#include "engine/PVMigrateEngine.h"
#include "engine/manager/PVManager_State.h"
#include "engine/request/PVMigrationRequest.h"
#include "platform/files/TemporarySibling.h"
#include "platform/system/processes/Environment.h"

namespace portavo {
namespace {

/// Set once the manager is whole. The engine and the scanner come into being with it and may ask
/// whether an upgrade is running, which must not wait for that construction to end.
std::atomic<PVManager*> completedManager = nullptr;

std::atomic<PVRequestType> requestTypeOverride = PVRequestType::Unknown;

PVRequestType typeInProgress() {
    if (const PVRequestType type = requestTypeOverride; type != PVRequestType::Unknown)
        return type;
    const auto request = PVManager::currentRequest();
    return request ? request->type.get() : PVRequestType::Unknown;
}

} // namespace

PVManager& PVManager::sharedManager() {
    static PVManager& manager = *new PVManager;
    return manager;
}

PVManager::PVManager()
    : m_requestQueue(Queue::serial("Migration Request Queue")),
      m_progressQueue(Queue::serial("com.quinvo.migration.progress")),
      m_suppressions(std::make_unique<Suppressions>()),
      m_lumendex(std::make_unique<Lumendex>()),
      m_defense(std::make_unique<Defense>()),
      m_engine(PVMigrateEngine::create()) {
    m_engineStateObservation = m_engine->observeState([this](PVEngineState state) {
        if (state == PVEngineState::Idle)
            scanRequestQueue();
    });
    completedManager = this;
}

PVManager::~PVManager() = default;

std::shared_ptr<PVMigrationRequest> PVManager::currentRequest() {
    const PVManager* manager = completedManager;
    return manager ? manager->m_engine->migrationRequest() : nullptr;
}

void PVManager::releaseEveryHoldForTesting() {
    PVManager* manager = completedManager;
    const bool held = manager && Queue::main().sync([manager] {
        Suppressions& state = *manager->m_suppressions;
        if (state.holdCount == 0)
            return false;
        state.holdCount = 1;
        return true;
    });
    if (held)
        releaseSystemAssertions(true);
}

void PVManager::removeLeftoversOfKilledWrites() {
    for (const char* folder :
         {"/Library/Preferences/", "/Library/Preferences/SystemConfiguration/", "/private/var/db/"})
        files::TemporarySibling::removeLeftoversIn(Path(folder));
}

bool PVManager::isOSUpgradeInProgress() {
    return environment::get("__DEBUG_OSINSTALL_ENVIRONMENT") ||
           typeInProgress() == PVRequestType::OSUpgrade;
}

bool PVManager::isSoftwareUpdateInProgress() {
    return environment::get("__DEBUG_SOFTWAREUPDATE_ENVIRONMENT") ||
           typeInProgress() == PVRequestType::SoftwareUpdate;
}

bool PVManager::isUpgradeOrSUInProgress() {
    return isOSUpgradeInProgress() || isSoftwareUpdateInProgress();
}

void PVManager::setGlobalRequestTypeOverride(PVRequestType type) {
    requestTypeOverride = type;
}

} // namespace portavo
