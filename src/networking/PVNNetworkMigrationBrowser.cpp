#include "networking/PVNNetworkMigrationBrowser.h"

#include "platform/base/Guarded.h"

#include <set>

namespace portavo {

namespace {

Guarded<std::set<std::string, std::less<>>>& localInstanceNames() {
    static auto& names = *new Guarded<std::set<std::string, std::less<>>>;
    return names;
}

} // namespace

struct PVNNetworkMigrationBrowser::State {
    SystemAppeared appeared;
    SystemDisappeared disappeared;
    bool allowLocal = false;
    std::vector<std::string> interfaces;
};

struct PVNServicePublisher::State {};

PVNNetworkMigrationBrowser::PVNNetworkMigrationBrowser(SystemAppeared appeared,
                                                       SystemDisappeared disappeared)
    : m_state(std::make_shared<State>()) {
    m_state->appeared = std::move(appeared);
    m_state->disappeared = std::move(disappeared);
}

PVNNetworkMigrationBrowser::~PVNNetworkMigrationBrowser() {
    stop();
}

void PVNNetworkMigrationBrowser::setAllowLocalNetworkServer(bool allow) {
    m_state->allowLocal = allow;
}

void PVNNetworkMigrationBrowser::setInterfaces(std::vector<std::string> interfaces) {
    m_state->interfaces = std::move(interfaces);
}

Result<void> PVNNetworkMigrationBrowser::start() {
    // TODO(network): browse with the embedded responder.
    return fail(PlatformError::Unavailable, "Browsing is not built yet");
}

void PVNNetworkMigrationBrowser::stop() {}

void PVNNetworkMigrationBrowser::addLocalInstanceName(const std::string& name) {
    localInstanceNames().with([&](auto& names) { names.insert(name); });
}

bool PVNNetworkMigrationBrowser::isLocalInstanceName(const std::string& name) {
    return localInstanceNames().with([&](auto& names) { return names.contains(name); });
}

Result<std::unique_ptr<PVNServicePublisher>> PVNServicePublisher::start(Options /*options*/) {
    // TODO(network): advertise with the embedded responder.
    return fail(PlatformError::Unavailable, "Advertising is not built yet");
}

PVNServicePublisher::~PVNServicePublisher() = default;

void PVNServicePublisher::updateTxtRecord(PVNTxtRecord /*txtRecord*/) {}

} // namespace portavo
