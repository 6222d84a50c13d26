#include "engine/PVEngineDelegateProxy.h"

#include "engine/PVMigrateEngine.h"
#include "engine/manager/PVManager.h"
#include "engine/progress/PVEngineProgress.h"
#include "engine/request/PVMigrationRequest.h"
#include "platform/base/queues/Weakly.h"
#include "utils/PVLogging.h"

namespace portavo {

PVEngineDelegateProxy::PVEngineDelegateProxy(std::weak_ptr<PVMigrateEngine> engine)
    : m_engine(std::move(engine)) {}

std::shared_ptr<PVEngineDelegateProxy>
PVEngineDelegateProxy::create(std::weak_ptr<PVMigrateEngine> engine) {
    const std::shared_ptr<PVEngineDelegateProxy> proxy(
        new PVEngineDelegateProxy(std::move(engine)));
    PVNWirelessController::sharedController().addDelegate(proxy);
    return proxy;
}

void PVEngineDelegateProxy::addDelegate(std::shared_ptr<Listener> listener) {
    PVLogging::info("Informing {} about recent engine events...", fmt::ptr(listener.get()));
    // What was queued before it came is older than the replay, and goes only to those who were
    // there: a finished run's last figures must not follow the replay of an idle engine.
    m_propertyQueue.sync([] {});
    const bool toldOfCompletion = replayTo(*listener);
    // A completion that went out since the replay did not reach it either.
    const bool missedCompletion = m_propertyQueue.sync([&] {
        m_delegates.push_back(listener);
        return m_announcedDone && !toldOfCompletion;
    });
    if (missedCompletion)
        replayCompletionTo(*listener);
}

void PVEngineDelegateProxy::removeDelegate(const std::shared_ptr<Listener>& listener) {
    m_propertyQueue.sync([&] { std::erase(m_delegates, listener); });
}

bool PVEngineDelegateProxy::replayTo(Listener& listener) const {
    const RecentEvents recent = m_recent.get();
    listener.engineSetToAnotherDral(recent.toAnotherDral);
    if (recent.percentDone)
        listener.enginePercentDone(recent.percentDone);
    if (recent.processingText)
        listener.engineProcessingText({.text = recent.processingText});
    if (recent.minutesRemaining)
        listener.engineMinutesRemaining(*recent.minutesRemaining, std::nullopt);
    if (recent.accessPoint)
        listener.wirelessAccessPointCreated(recent.accessPoint->name, recent.accessPoint->password);
    if (recent.connectedToAP)
        listener.associatedWithWirelessNetwork(true);
    if (recent.attemptingSwitch)
        listener.attemptingWirelessNetworkSwitch(true, recent.manualSwitch);

    if (!completionIsDue())
        return false;
    replayCompletionTo(listener);
    return true;
}

bool PVEngineDelegateProxy::completionIsDue() const {
    if (m_propertyQueue.sync([&] { return m_announcedDone; }))
        return true;
    const auto engine = m_engine.lock();
    return engine && engine->isEngineState(PVEngineState::Done);
}

void PVEngineDelegateProxy::replayCompletionTo(Listener& listener) const {
    PVLogging::info("Updating new delegate with post migration results");
    listener.migrationRequestCompletedState(
        PVRequestState::Unknown, PVRequestState::Done,
        PVManager::sharedManager().filteredErrorsAndWarningsFromRequest());
}

void PVEngineDelegateProxy::deliver(const Delivery& delivery) const {
    for (const auto& listener : m_delegates)
        delivery(*listener);
}

void PVEngineDelegateProxy::deliverNow(const Delivery& delivery) const {
    m_propertyQueue.sync([&] { deliver(delivery); });
}

void PVEngineDelegateProxy::deliverLater(Delivery delivery) {
    m_propertyQueue.async(
        weakly(this, [this, delivery = std::move(delivery)] { deliver(delivery); }));
}

void PVEngineDelegateProxy::engineStartedWithRequestUUID(const std::string& uuid,
                                                         PVRequestType migrationType) {
    deliverNow([&](Listener& to) { to.engineStartedWithRequestUUID(uuid, migrationType); });
}

void PVEngineDelegateProxy::engineProgressUpdate(const PVEngineProgressStatus& status) {
    deliverLater([status](Listener& to) { to.engineProgressUpdate(status); });
}

void PVEngineDelegateProxy::engineProcessingText(const PVProcessingText& text) {
    describeCurrentPhase(text);
    m_recent.with([&](RecentEvents& recent) { recent.processingText = text.text; });
    deliverLater([text](Listener& to) { to.engineProcessingText(text); });
}

void PVEngineDelegateProxy::describeCurrentPhase(const PVProcessingText& text) const {
    const auto engine = m_engine.lock();
    const auto request = engine ? engine->migrationRequest() : nullptr;
    if (request && isUpgradeOrSoftwareUpdate(request->type.get()))
        return;

    auto& accountant = PVEngineProgress::sharedEngineProgress();
    if (text.text)
        accountant.registerCurrentPhaseDescription(text.text);
    if (text.subText)
        accountant.registerCurrentPhaseSubDescription(text.subText);
}

void PVEngineDelegateProxy::enginePercentDone(std::optional<double> percent) {
    m_recent.with([&](RecentEvents& recent) { recent.percentDone = percent; });
    deliverLater([percent](Listener& to) { to.enginePercentDone(percent); });
}

void PVEngineDelegateProxy::engineMinutesRemaining(double minutes,
                                                   std::optional<double> megabytesPerSecond) {
    m_recent.with([&](RecentEvents& recent) { recent.minutesRemaining = minutes; });
    deliverLater([=](Listener& to) { to.engineMinutesRemaining(minutes, megabytesPerSecond); });
}

void PVEngineDelegateProxy::engineSetToAnotherDral(bool toAnotherDral) {
    m_recent.with([&](RecentEvents& recent) { recent.toAnotherDral = toAnotherDral; });
    deliverNow([&](Listener& to) { to.engineSetToAnotherDral(toAnotherDral); });
}

void PVEngineDelegateProxy::engineStateChanged(PVEngineState state) {
    m_propertyQueue.sync([&] {
        if (state == PVEngineState::Idle)
            m_announcedDone = false;
        deliver([&](Listener& to) { to.engineStateChanged(state); });
    });
}

void PVEngineDelegateProxy::engineStatus(const std::string& key,
                                         const std::vector<std::string>& arguments) {
    deliverNow([&](Listener& to) { to.engineStatus(key, arguments); });
}

// Outside the queue, so that a listener may answer the completion by leaving.
void PVEngineDelegateProxy::migrationRequestCompletedState(
    PVRequestState completed, PVRequestState advancingTo,
    const std::vector<Error>& errorsAndWarnings) {
    const auto listeners = m_propertyQueue.sync([&] {
        if (advancingTo == PVRequestState::Done)
            m_announcedDone = true;
        return m_delegates;
    });
    for (const auto& listener : listeners)
        listener->migrationRequestCompletedState(completed, advancingTo, errorsAndWarnings);
}

void PVEngineDelegateProxy::sourceDralInterfaceTypeChanged(const std::string& name,
                                                           PVConnectionMethod type,
                                                           PVConnectionFamilyIconType icon) {
    deliverNow([&](Listener& to) { to.sourceDralInterfaceTypeChanged(name, type, icon); });
}

void PVEngineDelegateProxy::connectedToWirelessNetwork(bool connected) {
    m_recent.with([&](RecentEvents& recent) { recent.connectedToAP = connected; });
    deliverNow([&](Listener& to) { to.associatedWithWirelessNetwork(connected); });
}

void PVEngineDelegateProxy::attemptingWirelessNetworkSwitch(bool attempting, bool manual) {
    m_recent.with([&](RecentEvents& recent) {
        recent.attemptingSwitch = attempting;
        if (attempting)
            recent.manualSwitch = manual;
    });
    deliverNow([&](Listener& to) { to.attemptingWirelessNetworkSwitch(attempting, manual); });
}

void PVEngineDelegateProxy::wirelessAccessPointCreated(const std::string& name,
                                                       const std::string& password) {
    m_recent.with([&](RecentEvents& recent) { recent.accessPoint = AccessPoint{name, password}; });
    deliverNow([&](Listener& to) { to.wirelessAccessPointCreated(name, password); });
}

void PVEngineDelegateProxy::wirelessAccessPointDestroyed() {
    m_recent.with([](RecentEvents& recent) { recent.accessPoint.reset(); });
    deliverNow([](Listener& to) { to.wirelessAccessPointDestroyed(); });
}

void PVEngineDelegateProxy::associatedWithWirelessNetwork(const std::string&) {
    connectedToWirelessNetwork(true);
}

void PVEngineDelegateProxy::disassociatedFromCurrentNetwork() {
    connectedToWirelessNetwork(false);
}

void PVEngineDelegateProxy::willAttemptWirelessNetworkSwitch(bool manual) {
    attemptingWirelessNetworkSwitch(true, manual);
}

void PVEngineDelegateProxy::didAttemptWirelessNetworkSwitch(bool) {
    attemptingWirelessNetworkSwitch(false, false);
}

} // namespace portavo
