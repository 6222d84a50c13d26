#include "engine/request/PVMigrationRequest.h"

#include "accounts/PVUIDGIDTranslator.h"
#include "engine/PVEnumNameTransformers.h"
#include "engine/manager/PVManager.h"
#include "paths/PVPathGrouping.h"
#include "service/protocol/PVMigrationClientError.h"
#include "sources/PVSystem_Daemon.h"
#include "utils/PVLogging.h"

#include <algorithm>

namespace portavo {
namespace {

bool isResumableSystem(const PVLongTermIdentifier& identifier) {
    return PVSystem_Daemon::isSystemClassResumable(
        PVSystem_Daemon::systemClassForLongTermIdentifier(identifier));
}

} // namespace

PVMigrationRequest::PVMigrationRequest() : m_translator(std::make_shared<PVUIDGIDTranslator>()) {}

PVMigrationRequest::~PVMigrationRequest() = default;

std::shared_ptr<PVMigrationRequest> PVMigrationRequest::create() {
    std::shared_ptr<PVMigrationRequest> request(new PVMigrationRequest);
    request->attachSaveMonitors();
    return request;
}

void PVMigrationRequest::setOsInstall(bool osInstall) {
    if (osInstall)
        type.set(PVRequestType::OSUpgrade);
}

// Saving

struct PVMigrationRequest::MonitoredProperty {
    /// A collection, whose own operations ask for the save.
    MonitoredProperty(const char* name) : name(name) {}

    template <typename T>
    MonitoredProperty(const char* name, Observable<T> PVMigrationRequest::* property)
        : name(name), attach([property](const PVMigrationRequest& request) {
              return (request.*property).observe([&request](const T&) { request.saveIfWanted(); });
          }) {}

    std::string name;
    std::function<Observation(const PVMigrationRequest&)> attach;
};

const std::vector<PVMigrationRequest::MonitoredProperty>&
PVMigrationRequest::monitoredProperties() {
    using Request = PVMigrationRequest;
    static const auto& properties = *new std::vector<MonitoredProperty>{
        {"sourceSystemLongTermIdentifier", &Request::sourceSystemLongTermIdentifier},
        {"targetSystemLongTermIdentifier", &Request::targetSystemLongTermIdentifier},
        {"copiesNetworkSettings", &Request::copiesNetworkSettings},
        {"copiesTimeZoneSettings", &Request::copiesTimeZoneSettings},
        {"copiesMachineSettings", &Request::copiesMachineSettings},
        {"copiesHomeDirectories", &Request::copiesHomeDirectories},
        {"copiesUsers", &Request::copiesUsers},
        {"autoLoginUser", &Request::autoLoginUser},
        {"state", &Request::state},
        {"type", &Request::type},
        {"bootTime", &Request::bootTime},
        {"predeterminedUIDs", &Request::predeterminedUIDs},
        {"systemDefenseTriggered", &Request::systemDefenseTriggered},
        {"faultFiles", &Request::faultFiles},
        {"sandboxPath", &Request::sandboxPath},
        {"usersToTransfer"},
        {"completedPaths"},
        {"fileGroupingPaths"},
        {"stepProgress"},
    };
    return properties;
}

std::set<std::string> PVMigrationRequest::propertiesToMonitorForSave() {
    std::set<std::string> names;
    for (const auto& property : monitoredProperties())
        names.insert(property.name);
    return names;
}

// The observers are only ever called from inside this object's own properties, so it is alive.
void PVMigrationRequest::attachSaveMonitors() {
    for (const auto& property : monitoredProperties()) {
        if (property.attach)
            m_monitors.push_back(property.attach(*this));
    }
    m_translator->setMigrationRequest(weak_from_this());
    m_monitors.push_back(targetSystem.observe([this](const auto& target) {
        if (target)
            m_translator->initializeExistingIDs();
    }));
}

bool PVMigrationRequest::shouldSave() const {
    return !disableSaving.get() && !PVManager::isUpgradeOrSUInProgress();
}

void PVMigrationRequest::saveIfWanted() const {
    if (shouldSave())
        PVManager::sharedManager().saveCurrentRequest();
}

// File groupings

void PVMigrationRequest::setFileGroupingPaths(std::vector<PVPathGrouping> groupings) {
    m_fileGroupingPaths.set(std::move(groupings));
    saveIfWanted();
}

void PVMigrationRequest::addFileGroupingPath(PVPathGrouping grouping) {
    m_fileGroupingPaths.with([&](auto& groupings) { groupings.push_back(grouping); });
}

bool PVMigrationRequest::copiesFileGrouping(PVPathGrouping grouping) const {
    return std::ranges::count(fileGroupingPaths(), grouping) > 0;
}

bool PVMigrationRequest::copiesApplicationSettings() const {
    return copiesFileGrouping(PVPathGrouping::Applications);
}

// State

PVRequestState PVMigrationRequest::nextState() const {
    using enum PVRequestState;
    const PVRequestState current = state.get();
    const bool isMigration = isTraditionalOrWindows(type.get());
    const bool isKnownType = isMigration || isUpgradeOrSoftwareUpdate(type.get());

    switch (current) {
    case Unknown:
        return isKnownType ? Standard : current;
    case Standard:
        if (isMigration)
            return requiresReboot() ? AwaitingShove : Done;
        return isKnownType ? AwaitingReboot : current;
    case AwaitingShove:
        return didReboot() ? AwaitingReboot : current;
    case AwaitingReboot:
        return didReboot() ? PostReboot : current;
    case PostReboot:
        return isKnownType ? Done : current;
    case Done:
    case Canceled:
        break;
    }
    return current;
}

void PVMigrationRequest::advanceToNextState() {
    using enum PVRequestState;
    std::lock_guard lock(m_stateChange);
    const PVRequestState current = state.get();
    const PVRequestState next = nextState();
    if (next == current)
        return;

    // Taken on accepting a migration and on entering either waiting state, so that each waiting
    // state is left only after a restart of its own. The test above used the old one.
    const bool startsWaiting = next == AwaitingShove || next == AwaitingReboot;
    if (startsWaiting || (next == Standard && isTraditionalOrWindows(type.get())))
        updateBootTime();

    PVLogging::info("Request: State change: \"{}\" -> \"{}\"",
                    PVRequestStateTransformer::name(current),
                    PVRequestStateTransformer::name(next));
    state.set(next);
    if (next == Done)
        sanitizeRequest();
}

void PVMigrationRequest::cancel() {
    PVLogging::info("Request: Changing to Canceled state.");
    std::lock_guard lock(m_stateChange);
    state.set(PVRequestState::Canceled);
    sanitizeRequest();
}

void PVMigrationRequest::sanitizeRequest() {
    secureTokenUser.set(std::nullopt);
    secureTokenPassword.set(std::nullopt);
}

bool PVMigrationRequest::resumable() const {
    const PVRequestState current = state.get();
    if (current == PVRequestState::Standard)
        return hasResumableSystems();
    return current != PVRequestState::Canceled;
}

bool PVMigrationRequest::hasResumableSystems() const {
    const auto source = sourceSystemLongTermIdentifier.get();
    const auto target = targetSystemLongTermIdentifier.get();
    return source && isResumableSystem(*source) && (!target || isResumableSystem(*target));
}

void PVMigrationRequest::nudgeBootTime() {
    BootTime nudged = getBootTime();
    ++nudged.seconds;
    bootTime.set(nudged);
}

// Messages

void PVMigrationRequest::addMessage(Error message) {
    if (hasCode(message, PVMigrationClientError::FatalError) ||
        hasCode(message, PVMigrationClientError::ShoveFailed))
        hasFatalError.set(true);
    m_messages.with([&](auto& messages) { messages.push_back(std::move(message)); });
}

void PVMigrationRequest::addMessages(const std::vector<Error>& messages) {
    for (const Error& message : messages)
        addMessage(message);
}

// Completed copies

void PVMigrationRequest::setCompletedPaths(const std::set<Path>& paths) {
    m_completedPaths.set({});
    copyCompletedForPaths({paths.begin(), paths.end()});
}

void PVMigrationRequest::copyCompletedForPath(const Path& path) {
    copyCompletedForPaths({path});
}

void PVMigrationRequest::copyCompletedForPaths(const std::vector<Path>& paths) {
    m_completedPaths.with([&](PVCompletedPaths& completed) {
        for (const Path& path : paths)
            completed.add(path);
    });
    saveIfWanted();
}

bool PVMigrationRequest::copyWasCompletedForPath(const Path& path) const {
    return m_completedPaths.with([&](const auto& completed) { return completed.covers(path); });
}

// The steps' resume records

void PVMigrationRequest::setStepProgress(StepProgress progress) {
    m_stepProgress.set(std::move(progress));
    saveIfWanted();
}

Dictionary PVMigrationRequest::progressForStep(std::string_view stepClassName) const {
    return m_stepProgress.with([&](const StepProgress& records) {
        auto found = records.find(stepClassName);
        return found == records.end() ? Dictionary() : found->second;
    });
}

void PVMigrationRequest::setProgress(Dictionary progress, std::string_view stepClassName) {
    updateProgress(stepClassName, [&](Dictionary& record) { record = std::move(progress); });
}

void PVMigrationRequest::updateProgress(std::string_view stepClassName,
                                        const std::function<void(Dictionary&)>& edit) {
    m_stepProgress.with([&](StepProgress& records) { edit(records[std::string(stepClassName)]); });
    saveIfWanted();
}

} // namespace portavo
