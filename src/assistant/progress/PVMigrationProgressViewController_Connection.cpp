// The link to the source, and the alerts about it.

#include "assistant/PVAlert.h"
#include "assistant/progress/PVConnectionDetail.h"
#include "assistant/progress/PVMigrationProgressViewController.h"
#include "assistant/progress/PVProgressConnectionsSheetViewController.h"
#include "networking/PVConnectionMethod.h"
#include "networking/PVNUtilities.h"
#include "platform/base/queues/Queue.h"
#include "platform/base/queues/Weakly.h"
#include "platform/base/text/Localization.h"
#include "service/client/PVProgress_Client.h"
#include "service/client/PVSystemClientMirror.h"
#include "sources/PVConnectionFamilyTransformers.h"
#include "sources/PVSystemTypes.h"
#include "utils/PVConnectionFamilyIcons.h"
#include "utils/PVLogging.h"

#include <QWidget>

namespace portavo {

// Derives what the view says about the link to the source, and raises and takes down the alerts
// and the details sheet about it. Engine events arrive on the client's queue, so their handlers go
// through onMain before they touch fields, while reconnecting already runs on the main queue.
// Handlers store what they heard and call refreshDisplay, and the const getters and
// currentConnectionType answer from those fields and the progress client. The alert pointers are
// state as well: while the reconnect or the disappearance alert is up, the connection reads as
// none. The details sheet exists only once setUpConnectionDetailsSheet has made it, and updates
// before that are dropped.
bool PVMigrationProgressViewController::showNetworkRecommendation() const {
    const auto source = sourceClient();
    return source && source->systemType() == PVSystemType::NetworkSource;
}

bool PVMigrationProgressViewController::showCurrentConnection() const {
    if (!m_toAnotherDral)
        return showNetworkRecommendation();
    // Until the first sourceDralInterfaceTypeChanged the interface fields hold only their initial
    // values, so they must not be shown.
    if (!m_haveInterfaceType)
        return false;
    // A name or a type is enough by itself, because currentConnectionType takes the name first and
    // falls back to the type's name.
    return !m_sourceInterfaceString.empty() || m_sourceInterfaceType != PVConnectionMethod::None;
}

// Picks the text by precedence: an open alert, the reported interface, a running network switch,
// the client's effective method, and last the text given before. It is not const because it
// remembers its answer for that last case.
std::string PVMigrationProgressViewController::currentConnectionType() {
    std::string type;
    const PVConnectionFamilyNameTransformer names;
    // These are QPointers, so they also turn null when the message box is destroyed, not only when
    // the code resets them.
    if (m_reconnectAlert || m_systemDisappearanceAlert) {
        type = localized("RECOMMENDATION_FAMILY_NONE");
    } else if (m_toAnotherDral) {
        type = !m_sourceInterfaceString.empty() ? m_sourceInterfaceString
                                                : names.name(m_sourceInterfaceType);
    } else if (m_attemptingWirelessNetworkSwitch) {
        type = localized("CONNECTION_TYPE_SWITCHING");
    } else {
        const PVConnectionMethod method = m_progressClient
                                              ? m_progressClient->effectiveConnectionMethod()
                                              : PVConnectionMethod::None;
        // A method of None repeats the last text instead of dropping to "none" at once. If the
        // previous call named Wi-Fi and the method is now None, the Wi-Fi name is returned again.
        if (method != PVConnectionMethod::None)
            type = names.name(method);
        else if (!m_previousConnectionType.empty())
            type = m_previousConnectionType;
        else
            type = localized("RECOMMENDATION_FAMILY_NONE");
    }
    // Each branch is remembered, the switching text included. If a switch ends while the method is
    // still None, the switching text stays until a method is known.
    m_previousConnectionType = type;
    return type;
}

// A reported interface icon wins even during a network switch. Unlike the text, the icon has no
// memory: with no switch running, a method of None goes to the transformer as it is.
std::optional<Icon> PVMigrationProgressViewController::currentConnectionIcon() const {
    if (m_toAnotherDral && m_haveInterfaceType)
        return PVConnectionFamilyIcons::imageForFamilyIcon(m_sourceInterfaceIconType);
    if (!m_attemptingWirelessNetworkSwitch)
        return PVConnectionFamilyIconTransformer::transformedValue(
            m_progressClient ? m_progressClient->effectiveConnectionMethod()
                             : PVConnectionMethod::None);
    return Icon{"switching"};
}

bool PVMigrationProgressViewController::shouldShowWirelessNetworkName() const {
    if (m_attemptingWirelessNetworkSwitch)
        return false;
    PVConnectionMethod method =
        m_progressClient ? m_progressClient->effectiveConnectionMethod() : PVConnectionMethod::None;
    // This permission and the client's method hold only when the source is the other side. With
    // m_toAnotherDral set, both are replaced below by the reported interface type and an
    // unconditional yes.
    bool permitted = showNetworkRecommendation();
    if (m_toAnotherDral) {
        method = m_sourceInterfaceType;
        permitted = true;
    }
    // An empty name has to be refused here, since currentWirelessNetworkNameString would turn it
    // into "()".
    return permitted && method == PVConnectionMethod::WiFi && !m_currentWirelessNetworkName.empty();
}

std::string PVMigrationProgressViewController::currentWirelessNetworkNameString() const {
    return fmt::format("({})", m_currentWirelessNetworkName);
}

// Events

void PVMigrationProgressViewController::engineStartedWithRequestUUID(const std::string&,
                                                                     PVRequestType) {
    // The dismissal also clears m_currentlyDisconnected, so a new run does not start out marked as
    // disconnected.
    onMain([this] { dismissSystemDisappearedAlert(); });
}

void PVMigrationProgressViewController::engineStateChanged(PVEngineState state) {
    onMain([this, state] {
        // Suspending is the one state that raises the alert; any other state takes it down if it
        // is up.
        if (state == PVEngineState::Suspending) {
            showSystemDisappearedAlert();
            return;
        }
        if (m_systemDisappearanceAlert) {
            PVAlert::dismiss(m_systemDisappearanceAlert);
            m_systemDisappearanceAlert = nullptr;
            refreshDisplay();
        }
    });
}

void PVMigrationProgressViewController::sourceDralInterfaceTypeChanged(
    const std::string& name, PVConnectionMethod type, PVConnectionFamilyIconType icon) {
    // The name is captured by value because the work may run after the caller's reference has
    // gone.
    onMain([this, name, type, icon] {
        m_haveInterfaceType = true;
        m_sourceInterfaceString = name;
        m_sourceInterfaceType = type;
        m_sourceInterfaceIconType = icon;
        // A report of SWAP takes the manual Soft-AP alert down by itself, without waiting for
        // attemptingWirelessNetworkSwitch to report the end.
        if (type == PVConnectionMethod::SWAP)
            dismissManualSoftAPAlert();
        refreshDisplay();
    });
}

void PVMigrationProgressViewController::attemptingWirelessNetworkSwitch(bool attempting,
                                                                        bool manual) {
    onMain([this, attempting, manual] {
        m_attemptingWirelessNetworkSwitch = attempting;
        // wirelessAccessPointCreated decides by this flag whether to show its alert, so the switch
        // has to be announced as manual before the access point is.
        m_attemptingManualWirelessNetworkSwitch = manual;
        if (!attempting)
            dismissManualSoftAPAlert();
        recomputePeerToPeer();
        refreshDisplay();
    });
}

void PVMigrationProgressViewController::wirelessAccessPointCreated(const std::string& name,
                                                                   const std::string& password) {
    onMain([this, name, password] {
        if (m_attemptingManualWirelessNetworkSwitch)
            showManualSoftAPAlert(name, password);
    });
}

void PVMigrationProgressViewController::allEstablishedConnectionsChanged(
    const PVEstablishedConnections& connections) {
    onMain([this, connections] { updateConnectionDetailsSheet(connections); });
}

void PVMigrationProgressViewController::fasterInterfaceRecommendationChanged(const std::string&) {
    // The text in the event is not used. Passing no connections makes the update read the current
    // advice from the client again.
    onMain([this] {
        if (m_connectionsDetailsController)
            updateConnectionDetailsRecommendationForConnections(std::nullopt);
        refreshDisplay();
    });
}

// The connection details sheet

std::vector<std::shared_ptr<PVConnectionDisplayable>>
PVMigrationProgressViewController::createDataStoreForConnectionDetailsSheetFromConnections(
    const std::optional<PVEstablishedConnections>& connections) const {
    std::vector<std::shared_ptr<PVConnectionDisplayable>> rows;
    // Missing connections and an empty set give the same single row with a rate of 0, so the sheet
    // is never without rows.
    if (!connections || (!connections->activeConnection && connections->auxConnections.empty())) {
        rows.push_back(
            std::make_shared<PVConnectionDetail>(localized("RECOMMENDATION_FAMILY_NONE"), 0.0));
        return rows;
    }
    const std::string source = sourceName().value_or("");
    // The title joins both readable interface types with a tab, a dash and a tab; the row also
    // gets each type separately.
    const auto add = [&](const PVEstablishedConnections::Connection& link, bool fastest) {
        const std::string local =
            PVNUtilities::UIReadableInterfaceType(static_cast<std::int32_t>(link.localInterface));
        const std::string remote =
            PVNUtilities::UIReadableInterfaceType(static_cast<std::int32_t>(link.remoteInterface));
        auto row = std::make_shared<PVConnectionDetail>(fmt::format("{}\t-\t{}", local, remote),
                                                        link.sampleRate);
        row->setLocalType(local);
        row->setRemoteType(remote);
        row->setSourceName(source);
        row->setFastest(fastest);
        rows.push_back(std::move(row));
    };
    // A link whose interfaces are not both known does not cross the service at all.
    if (connections->activeConnection)
        add(*connections->activeConnection, true);
    // The other links keep the order they came in. With no active link and two others, the result
    // is two rows, neither marked fastest.
    for (const auto& link : connections->auxConnections)
        add(link, false);
    return rows;
}

void PVMigrationProgressViewController::updateConnectionDetailsRecommendationForConnections(
    const std::optional<PVEstablishedConnections>& connections) {
    if (!m_connectionsDetailsController)
        return;
    // Stays empty when the connections are known but hold no link, which clears the line. With
    // only auxiliary links it tells of switching; otherwise it is the client's advice.
    std::string recommendation;
    if (!connections || connections->activeConnection)
        recommendation = m_progressClient ? m_progressClient->fasterInterfaceRecommendation() : "";
    else if (!connections->auxConnections.empty())
        recommendation = localized("CONNECTION_TYPE_SWITCHING");
    m_connectionsDetailsController->setRecommendation(std::move(recommendation));
}

void PVMigrationProgressViewController::setUpConnectionDetailsSheet() {
    const auto client = m_progressClient;
    if (!client)
        return;
    // The client is held strongly so that it outlives the query on the worker, the view only
    // weakly so that a slow answer does not keep it alive.
    Queue::global().async([weak = weak_from_this(), client] {
        auto connections = client->getAllEstablishedConnections();
        Queue::main().async([weak, connections = std::move(connections)] {
            const auto self = weak.lock();
            // The view may have gone or been torn down while the worker was asking, so both are
            // checked before any field is touched.
            if (!self || self->m_tornDown)
                return;
            auto rows = self->createDataStoreForConnectionDetailsSheetFromConnections(connections);
            // A repeated set-up refills the existing sheet, so a sheet already on screen stays the
            // same object.
            if (self->m_connectionsDetailsController)
                self->m_connectionsDetailsController->updateConnectionDisplayModels(
                    std::move(rows));
            else
                self->m_connectionsDetailsController =
                    std::make_shared<PVProgressConnectionsSheetViewController>(std::move(rows));
            // Must follow the creation above, because it returns at once while there is no
            // controller.
            self->updateConnectionDetailsRecommendationForConnections(connections);
            // Reads and clears the wish in one step, so one early request shows the sheet once.
            if (std::exchange(self->m_connectionDetailsWanted, false))
                self->m_connectionsDetailsController->presentOver(self->view()->window());
        });
    });
}

void PVMigrationProgressViewController::updateConnectionDetailsSheet(
    const PVEstablishedConnections& connections) {
    if (!m_connectionsDetailsController)
        return;
    m_connectionsDetailsController->updateConnectionDisplayModels(
        createDataStoreForConnectionDetailsSheetFromConnections(connections));
    updateConnectionDetailsRecommendationForConnections(connections);
}

void PVMigrationProgressViewController::displayConnectionDetailsSheet() {
    PVLogging::info("Progress Pane: User opened 'Connection Details'");
    if (!m_connectionsDetailsController) {
        m_connectionDetailsWanted = true;
        return;
    }
    m_connectionsDetailsController->presentOver(view()->window());
}

void PVMigrationProgressViewController::closeConnectionsDetailsSheet() {
    // Withdraws a request still waiting for the set-up; otherwise the sheet would appear after it
    // had been closed.
    m_connectionDetailsWanted = false;
    if (m_connectionsDetailsController)
        m_connectionsDetailsController->closeSheetIfIsVisible();
}

// Alerts

void PVMigrationProgressViewController::showSystemDisappearedAlert() {
    // The reconnect alert takes precedence, and nothing is shown over a view that is not
    // displayed.
    if (!m_systemDisappearanceAlert && !m_reconnectAlert && m_currentlyDisplayed) {
        m_systemDisappearanceAlert = PVAlert::showSheet(
            sheetWindow(),
            {.message = localized("MIGRATION_PROGRESS_RECONNECT_SYSTEM_DRAL_TITLE"),
             .informativeText = localized("MIGRATION_PROGRESS_RECONNECT_SYSTEM_MESSAGE"),
             .buttons = {localized("EDIT_WIFI_RECONNECT"), localized("CANCEL_TRANSFER")},
             .style = PVAlert::Style::Warning,
             .escape = PVAlert::Escape::TakesDown},
            weakly(this, [this](int answer) {
                // The first button is the one for editing Wi-Fi, as listed above. Without a
                // handler for it, nothing further happens here; every other answer counts as
                // cancelling.
                if (answer == PVAlert::firstButton) {
                    if (m_editWifiHandler) {
                        // Comes before the handler, so the alert and the disconnected mark are
                        // gone when it runs.
                        dismissSystemDisappearedAlert();
                        m_editWifiHandler();
                    }
                    return;
                }
                if (m_cancelHandler)
                    m_cancelHandler();
            }));
        refreshDisplay();
    }
    // Set even when no alert was shown, so the loss is recorded while the view is not displayed.
    m_currentlyDisconnected = true;
}

void PVMigrationProgressViewController::dismissSystemDisappearedAlert() {
    if (m_systemDisappearanceAlert)
        PVAlert::dismiss(m_systemDisappearanceAlert);
    m_systemDisappearanceAlert = nullptr;
    m_currentlyDisconnected = false;
    refreshDisplay();
}

void PVMigrationProgressViewController::reconnecting(bool isReconnecting) {
    if (!isReconnecting) {
        if (m_reconnectAlert) {
            PVLogging::info("Progress Pane: Tore down alert for reconnecting with Source");
            PVAlert::dismiss(m_reconnectAlert);
            m_reconnectAlert = nullptr;
            refreshDisplay();
        }
        return;
    }
    if (m_reconnectAlert)
        return;
    PVLogging::info("Progress Pane: Displaying alert for reconnecting with Source");
    // Once the staged items wait for the restart, the source is no longer needed.
    if (requestState() >= PVRequestState::AwaitingShove)
        return;
    // Keeps the two alerts from standing together: this one replaces the other, and
    // showSystemDisappearedAlert does nothing visible while this one is up.
    dismissSystemDisappearedAlert();
    const auto source = sourceClient();
    const PVSystemType kind = source ? source->systemType() : PVSystemType{};
    // The generic pair stays for kinds not named below. The two named kinds share a message and
    // differ in the title.
    std::string title = "MIGRATION_PROGRESS_RECONNECT_GENERIC_TITLE";
    std::string message = "MIGRATION_PROGRESS_RECONNECT_GENERIC_MESSAGE";
    if (kind == PVSystemType::Windows) {
        title = "MIGRATION_PROGRESS_RECONNECT_WINDOWS_PC_TITLE";
        message = "MIGRATION_PROGRESS_RECONNECT_MESSAGE";
    } else if (kind == PVSystemType::NetworkSource) {
        title = "MIGRATION_PROGRESS_RECONNECT_DRAL_TITLE";
        message = "MIGRATION_PROGRESS_RECONNECT_MESSAGE";
    }
    m_reconnectAlert = PVAlert::showSheet(sheetWindow(),
                                          {.message = localized(title),
                                           .informativeText = localized(message),
                                           .buttons = {localized("CANCEL_TRANSFER")},
                                           .style = PVAlert::Style::Warning,
                                           .escape = PVAlert::Escape::TakesDown},
                                          weakly(this, [this](int) {
                                              if (m_cancelHandler)
                                                  m_cancelHandler();
                                          }));
    // Needed after the pointer is set, because currentConnectionType now gives the "none" text.
    refreshDisplay();
}

void PVMigrationProgressViewController::showManualSoftAPAlert(const std::string& name,
                                                              const std::string& password) {
    // While the alert is up, a further name and password are ignored; it has to be dismissed
    // before new ones can be shown.
    if (m_manualSoftAPAlert || !m_currentlyDisplayed)
        return;
    PVLogging::info("Showing manual Soft-AP alert...");
    m_manualSoftAPAlert = PVAlert::showSheet(
        sheetWindow(),
        {.message = localized("MIGRATION_PROGRES_MANUAL_SOFT_AP_TITLE"),
         .informativeText = localized("MIGRATION_PROGRES_MANUAL_SOFT_AP_MESSAGE", name, password),
         .buttons = {localized("MIGRATION_PROGRES_MANUAL_SOFT_AP_USER_DECLINED_BUTTON")},
         .style = PVAlert::Style::Informational,
         .escape = PVAlert::Escape::TakesDown},
        weakly(this, [this](int) {
            // The alert has a single button, so the answer's number is not looked at.
            if (m_progressClient)
                m_progressClient->userDeclinedSoftAP();
        }));
}

void PVMigrationProgressViewController::dismissManualSoftAPAlert() {
    if (!m_manualSoftAPAlert)
        return;
    PVLogging::info("Dismissing manual Soft-AP alert...");
    PVAlert::dismiss(m_manualSoftAPAlert);
    // No refresh follows, since the connection text and icon do not depend on this alert.
    m_manualSoftAPAlert = nullptr;
}

} // namespace portavo
