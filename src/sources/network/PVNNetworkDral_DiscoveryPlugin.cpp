#include "sources/network/PVNNetworkDral_DiscoveryPlugin.h"

#include "engine/manager/PVManager.h"
#include "engine/request/PVMigrationRequest.h"
#include "networking/PVNNetworkLog.h"
#include "networking/PVNNetworkMigrationBrowser.h"
#include "networking/PVNNetworkSession.h"
#include "networking/PVNTosslineBrowser.h"
#include "networking/PVNWirelessController.h"
#include "networking/session/PVNPairing.h"
#include "platform/base/text/Localization.h"
#include "platform/base/text/Text.h"
#include "platform/packages/BundleVersion.h"
#include "platform/system/root/ServerInformation.h"
#include "sources/PVSystem_Daemon_Ineligible.h"
#include "sources/backups/PVSystem_Daemon_RemoteDiskShare.h"
#include "sources/network/PVSystem_Daemon_Network.h"
#include "sources/network/PVSystem_Daemon_Windows.h"
#include "sources/scanner/PVSystemScanner.h"

namespace portavo {

using Plugin = PVNNetworkDral_DiscoveryPlugin;

namespace {

std::optional<std::string> valueIn(const PVNTxtRecord& record, std::string_view key) {
    const auto found = record.find(key);
    return found != record.end() ? std::optional(found->second) : std::nullopt;
}

bool isTrue(const std::optional<std::string>& flag) {
    return flag && text::leadingInteger(*flag) != 0;
}

std::optional<Icon> sadIconFor(const PVNTxtRecord& record) {
    return PVSystem_Daemon_Network::getSadAndGrayIconForModel(
        valueIn(record, PVNETINFO_MODEL).value_or(""), 32);
}

bool isThisComputerAConfiguredServer() {
    return serverInformation::isServerVolume("/") && serverInformation::isConfigured("/");
}

} // namespace

Plugin::PVNNetworkDral_DiscoveryPlugin() : PVSystemScanner_DiscoveryPlugin(systemQueueLabel) {}

Plugin::~PVNNetworkDral_DiscoveryPlugin() = default;

// The discovery

void Plugin::startDiscovery() {
    std::weak_ptr<Plugin> weak = std::static_pointer_cast<Plugin>(shared_from_this());
    // A second start waits behind a loop that still runs.
    m_browserQueue.async([weak] {
        if (auto self = weak.lock())
            self->runDiscovery();
    });
}

bool Plugin::isDiscoveryWanted() const {
    const PVSystemScanner* owner = scanner();
    return owner && (owner->scannerState() & PVScanningHaulway) != 0;
}

void Plugin::post(std::function<void()> callback) {
    m_mailbox.post(std::move(callback));
}

void Plugin::runDiscovery() {
    auto* owner = scanner();
    if (!owner)
        return;
    // Wakes the loop as soon as the bit goes, not only at the end of its second.
    const Observation stateObservation = owner->observeScannerState(
        [wake = m_mailbox.waker()](const PVScannerStateMask&) { wake(); });

    const std::weak_ptr<Plugin> weak = std::static_pointer_cast<Plugin>(shared_from_this());
    // Computers that speak only the legacy protocol are listed too, as ineligible. All three
    // callbacks run here, in turn, so that whether one is known is asked after what came before.
    PVNTosslineBrowser legacy(
        [weak](const Url& url) {
            const auto self = weak.lock();
            return self && self->legacySystemKnown(url);
        },
        [weak](const Url& url, std::optional<std::string> name, std::string reason, bool isPC,
               std::optional<Icon> icon) {
            if (const auto self = weak.lock())
                self->legacySystemAppeared(url, std::move(name), std::move(reason), isPC,
                                           std::move(icon));
        },
        [weak](const Url& url) {
            if (const auto self = weak.lock())
                self->legacySystemDisappeared(url);
        });
    legacy.setDeliveryQueue([weak](std::function<void()> callback) {
        if (const auto self = weak.lock())
            self->post(std::move(callback));
    });
    PVNNetworkMigrationBrowser browser(
        [weak](const std::shared_ptr<PVNNetworkSession>& session, const PVNTxtRecord& record,
               const std::string& type, const std::string& name, const std::string& clientKey,
               const std::string& serverKey) {
            if (auto self = weak.lock())
                self->post([self, session, record, type, name, clientKey, serverKey] {
                    self->networkSystemAppeared(
                        session, record, type, name,
                        clientKey.empty() ? std::nullopt : std::optional(clientKey),
                        serverKey.empty() ? std::nullopt : std::optional(serverKey));
                });
        },
        [weak](const std::string& type, const std::string& name) {
            if (auto self = weak.lock())
                self->post([self, type, name] { self->networkSystemDisappeared(type, name); });
        });
    browser.setAllowLocalNetworkServer(PVManager::sharedManager().allowLocalNetworkServer.get());
    if (const Result<void> started = legacy.start(); !started)
        PVNNetworkLog::error("Cannot browse for computers with older software: {}",
                             started.error());
    if (const Result<void> started = browser.start(); !started)
        PVNNetworkLog::error("Cannot browse for network sources: {}", started.error());

    m_mailbox.runWhile([this] { return isDiscoveryWanted(); });

    browser.stop();
    legacy.stop();
    PVNWirelessController::sharedController().stopAccessPoint();
    owner->removeAllSystemsFromList(systemList());
    m_mailbox.clear();
}

// The current browser

bool Plugin::mustIgnore(const PVPrimaryIdentifier& identifier,
                        const std::optional<std::string>& serverKeyDigest,
                        const PVNNetworkSession& announced) const {
    auto* owner = scanner();
    auto listed = owner ? std::dynamic_pointer_cast<PVSystem_Daemon_Network>(
                              owner->findSystemByIdentifier(identifier))
                        : nullptr;
    if (!listed)
        return false;
    const auto request = PVManager::currentRequest();
    const auto requestSource =
        request ? request->sourceSystemLongTermIdentifier.get() : std::nullopt;
    const bool isRequestSource = requestSource && listed->matchesLongTermIdentifier(*requestSource);
    const PVSystemState state = listed->state();
    const bool isLive =
        state == PVSystemState::Mounting || state == PVSystemState::Mounted || listed->connected();
    if (!isLive && !isRequestSource)
        return false;
    // A repeat would invalidate the live source, and one with another key would take its place.
    if (listed->serverKeyDigest() != serverKeyDigest)
        PVNNetworkLog::error("{}: Ignoring an advertisement under the identifier of {} with "
                             "another key",
                             identifier, listed->serviceName());
    else if (listed->session().get() != &announced) {
        // The source left and came back: its session learns the ways to it now, or it would
        // try to reconnect over those it had when it left.
        PVNNetworkLog::info("{}: Already listed and in use; it is reached as now advertised",
                            identifier);
        listed->session()->setResolvedPeer(listed->serviceName(), serverKeyDigest.value_or(""),
                                           listed->session()->resolvedTxtRecord(),
                                           announced.resolvedEndpoints());
    }
    return true;
}

void Plugin::networkSystemAppeared(std::shared_ptr<PVNNetworkSession> session, PVNTxtRecord record,
                                   const std::string& serviceType, const std::string& serviceName,
                                   const std::optional<std::string>& clientKeyDigest,
                                   const std::optional<std::string>& serverKeyDigest) {
    auto* owner = scanner();
    if (!owner || !session)
        return;
    // The code is this computer's to derive, never the advertiser's to state.
    record.erase("pass");
    const bool isPC = isTrue(valueIn(record, PVNETINFO_PC));
    const auto version = valueIn(record, PVNETINFO_OSVERION);
    const auto name = valueIn(record, PVNETINFO_NAME);
    const Url url = PVSystem_Daemon_Network::URLWithType(serviceType, serviceName);
    const auto weak = weak_from_this();

    std::optional<std::string> rejection;
    if (version == "10.13") {
        rejection = localized("INELIGIBLE_DRALOS_SOURCE_UPGRADE_REQUIRED");
    } else {
        const PVValidation validation =
            PVManager::validateSystemProductVersion(version.value_or(""));
        if (!validation)
            rejection = validation.rejectionReason.value_or("");
    }

    if (!isPC && rejection) {
        auto ineligible = PVSystem_Daemon_Ineligible::create(url, name, *rejection);
        ineligible->setGeneratedByScannerPlugin(weak);
        ineligible->setOverrideIcon(sadIconFor(record));
        owner->addNewSystem(ineligible);
        return;
    }
    if (isPC) {
        const PVValidation client = PVManager::validateWindowsClientVersion(
            valueIn(record, PVNETINFO_CLIENTVERSION).value_or(""));
        if (!client) {
            auto ineligible = PVSystem_Daemon_Ineligible::create(
                url, name, client.rejectionReason.value_or(""), true);
            ineligible->setGeneratedByScannerPlugin(weak);
            ineligible->setOverrideIcon(PVSystem_Daemon_Windows::pcModelIcon());
            owner->addNewSystem(ineligible);
            return;
        }
    }

    std::optional<std::string> reason;
    const std::string label = name.value_or(serviceName);
    const bool sourceIsCaseSensitive = valueIn(record, PVNETINFO_CASESENSITIVE) == "1";
    const auto current = owner->currentSystem();
    const bool targetIsCaseSensitive = current && current->isCaseSensitive();
    if (sourceIsCaseSensitive && !targetIsCaseSensitive) {
        PVNNetworkLog::info("{} : Case Sensitive filesystem, while / is not.", label);
        reason = localized("INELIGIBLE_TARGET_NOT_CASESENSITIVE");
    } else if (!sourceIsCaseSensitive && targetIsCaseSensitive) {
        PVNNetworkLog::info("{} : Not Case Sensitive filesystem, while / is.", label);
        reason = localized("INELIGIBLE_SOURCE_NOT_CASESENSITIVE");
    }
    if (auto protocol = valueIn(record, PVNETINFO_VERSION);
        protocol && text::leadingInteger(*protocol) >
                        static_cast<std::int64_t>(PVNetworkProtocolCurrentVersion)) {
        PVNNetworkLog::info("{} : Uses future network protocol", label);
        reason = localized("INELIGIBLE_DRALOS_UPGRADE_REQUIRED");
    }
    if (reason) {
        auto ineligible = PVSystem_Daemon_Ineligible::create(url, name, *reason);
        ineligible->setGeneratedByScannerPlugin(weak);
        ineligible->setOverrideIcon(sadIconFor(record));
        owner->addNewSystem(ineligible);
        return;
    }

    const auto uuid = valueIn(record, PVNETINFO_UUID);
    if (mustIgnore(uuid ? PVPrimaryIdentifier(*uuid) : PVPrimaryIdentifier(url), serverKeyDigest,
                   *session))
        return;

    if (clientKeyDigest && serverKeyDigest)
        record["pass"] = std::to_string(pairing::passcode(*serverKeyDigest, *clientKeyDigest));
    session->setRemoteSystemType(isPC ? PVNRemoteSystemType::PC : PVNRemoteSystemType::Computer);
    session->updateAllowedDisconnectsUpperBound();
    std::shared_ptr<PVSystem_Daemon_Network> system =
        isPC ? std::static_pointer_cast<PVSystem_Daemon_Network>(PVSystem_Daemon_Windows::create(
                   std::move(session), serviceName, std::move(record), serviceType))
             : PVSystem_Daemon_Network::create(std::move(session), serviceName, std::move(record),
                                               serviceType);
    system->setGeneratedByScannerPlugin(weak);

    if (const auto server = system->descriptionData().find(PVNETINFO_SERVER);
        server != system->descriptionData().end()) {
        if (server->second == "1") {
            system->setMigrationServerVersion(version);
            const auto order = packages::compareVersions(version.value_or(""), "10.8");
            system->setMigrationServerType(order < 0    ? PVMigrationServerType::Legacy
                                           : order == 0 ? PVMigrationServerType::MixedLegacy
                                                        : PVMigrationServerType::SelfContained);
            if (isThisComputerAConfiguredServer()) {
                system->setIneligible(true);
                system->setIneligibleReasonKey(localized("INELIGIBLE_DRALOS_SERVER_EXISTING"));
            }
        } else {
            system->setMigrationServerType(PVMigrationServerType::Client);
        }
    }
    owner->addNewSystem(system);
}

void Plugin::networkSystemDisappeared(const std::string& serviceType,
                                      const std::string& serviceName) {
    auto* owner = scanner();
    if (!owner)
        return;
    const Url url = PVSystem_Daemon_Network::URLWithType(serviceType, serviceName);
    if (auto found = owner->findSystemByIdentifier(url))
        return owner->removeSystem(found);
    // One that advertised a UUID is listed under it: find it by its URL, and leave it while it
    // connects or is connected.
    for (const auto& system : systemList().systems()) {
        auto network = std::dynamic_pointer_cast<PVSystem_Daemon_Network>(system);
        if (!network || network->url() != url)
            continue;
        const PVSystemState state = network->state();
        if (state != PVSystemState::Mounting && state != PVSystemState::Mounted)
            owner->removeSystem(network);
    }
}

// The legacy browser

bool Plugin::legacySystemKnown(const PVPrimaryIdentifier& identifier) {
    auto* owner = scanner();
    return owner && owner->findSystemByIdentifier(identifier);
}

void Plugin::legacySystemAppeared(const Url& url, std::optional<std::string> systemName,
                                  std::string reason, bool isPC, std::optional<Icon> icon) {
    auto* owner = scanner();
    if (!owner)
        return;
    // Such a computer speaks only a protocol that nobody here speaks.
    auto ineligible =
        PVSystem_Daemon_Ineligible::create(url, std::move(systemName), std::move(reason), isPC);
    ineligible->setObsoleteSoftware(true);
    ineligible->setOverrideIcon(std::move(icon));
    ineligible->setGeneratedByScannerPlugin(weak_from_this());
    owner->addNewSystem(ineligible);
}

void Plugin::legacySystemDisappeared(const PVPrimaryIdentifier& identifier) {
    auto* owner = scanner();
    auto found = owner ? owner->findSystemByIdentifier(identifier) : nullptr;
    if (found && !(found->state() != PVSystemState::NotMounted && found->isUpToDate()))
        owner->removeSystem(found);
}

// Typed shares

void Plugin::addNonChimewellRemoteShare(const Url& typed) {
    auto* owner = scanner();
    if (!owner)
        return;
    // The password goes nowhere but into the share's memory: not into a look-up, a name, an
    // identifier or the log.
    Url url = typed;
    std::string password = std::exchange(url.password, {});

    if (auto known = owner->findSystemByURL(url)) {
        if (auto share = std::dynamic_pointer_cast<PVSystem_Daemon_RemoteDiskShare>(known);
            share && !password.empty())
            share->setPassword(std::move(password));
        return;
    }
    const std::string name =
        localized("MIGRATE_SOURCE_MOUNT_MANUALLY_ADDED_LABEL", url.description());
    auto share =
        PVSystem_Daemon_RemoteDiskShare::create(url, name, PVRemoteShareAddedByServerAddress);
    if (!share) {
        PVNNetworkLog::info("Not a share: {}", url.description());
        return;
    }
    share->setPassword(std::move(password));
    owner->addNewSystem(share);
    owner->askListenersToSelectSystem(share);
}

} // namespace portavo
