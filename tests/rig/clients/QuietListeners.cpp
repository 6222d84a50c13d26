/*
 * Picks a listener by service name and exports it on the connection, so that calls from the daemon
 * find an object to land on. The listener classes override their interface's methods with empty
 * bodies and hold no state, so a call changes nothing, whenever it comes. A tool that needs what a
 * service reports must export a listener of its own instead.
 */
#include "rig/clients/QuietListeners.h"

#include "platform/ipc/Connection.h"
#include "service/protocol/MigratableEventsListener.h"
#include "service/protocol/MigrationCustomizeEventsListener.h"
#include "service/protocol/MigrationPairingEventsListener.h"
#include "service/protocol/MigrationProgressEventsListener.h"
#include "service/protocol/MigrationUtilitiesEventsListener.h"
#include "service/protocol/PVDMigrateFromProtocol.h"
#include "service/protocol/PVDPCustomizeProtocol.h"
#include "service/protocol/PVDPScannerProtocol.h"
#include "service/protocol/PVDProgressProtocol.h"
#include "service/protocol/PVDUtilitiesProtocol.h"

namespace portavo {
namespace {

// Serves the scanner service. Systems that appear, change or vanish go unnoticed here, as does a
// request to bring one into focus.
class QuietSources final : public MigratableEventsListener {
public:
    void systemAppeared(const Dictionary&) override {}
    void systemDisappeared(const Dictionary&) override {}
    void systemChanged(const Dictionary&) override {}
    void requestUIFocusOnSystem(const PVSystemID&) override {}
};

// Serves the progress service.
class QuietProgress final : public MigrationProgressEventsListener {
public:
    void engineStartedWithRequestUUID(const std::string&, PVRequestType) override {}
    void engineProcessingText(const PVProcessingText&) override {}
    void enginePercentDone(std::optional<double>) override {}
    void engineMinutesRemaining(double, std::optional<double>) override {}
    void engineProgressUpdate(const PVEngineProgressStatus&) override {}
    // The final state and its errors are dropped like the rest, so a client with this listener
    // learns neither the end nor the failure of a request from it.
    void migrationRequestCompletedState(PVRequestState, PVRequestState,
                                        const std::vector<Error>&) override {}
};

// Serves the customize service. Preliminary and completed sizes are both dropped, so nothing here
// can tell a client that sizing has ended.
class QuietSizing final : public MigrationCustomizeEventsListener {
public:
    void sizingCompletedForUserWithUUID(const std::optional<std::string>&,
                                        const std::optional<ExcludablePaths>&,
                                        const PVSystemID&) override {}
    void preliminarySizeForUserWithUUID(std::uint64_t, const std::optional<std::string>&,
                                        const PVSystemID&) override {}
    void preliminarySizeForPathGroup(std::uint64_t, std::uint64_t, PVPathGrouping,
                                     const PVSystemID&) override {}
    void pathingProgressFormatKey(const std::optional<std::string>&,
                                  const std::vector<std::string>&) override {}
    void sizingCompletedForPathGroup(PVPathGrouping, const PVSystemID&, std::uint64_t) override {}
    void preliminarySizeForComponent(std::uint64_t, std::int64_t, const PVSystemID&) override {}
    void sizingCompletedForComponent(std::int64_t, const PVSystemID&, std::uint64_t) override {}
    void preliminarySizeForCustomPaths(std::uint64_t, PVWindowsCustomPathSizeType,
                                       const std::optional<std::string>&,
                                       const PVSystemID&) override {}
    void sizingCompletedForCustomPathType(PVWindowsCustomPathSizeType,
                                          const std::optional<std::string>&, const PVSystemID&,
                                          std::uint64_t) override {}
};

// Serves the utilities service, whose running totals are dropped.
class QuietUtilities final : public MigrationUtilitiesEventsListener {
public:
    void cumulativeDeletedFiles(std::uint64_t, std::uint64_t) override {}
    void cumulativeOtherUsersSize(std::uint64_t) override {}
};

// Serves the migrate-from service.
class QuietPairing final : public MigrationPairingEventsListener {
public:
    // The passcode may be absent; when there is one, it is neither shown nor kept.
    void receiveUpdatedPasscode(std::optional<std::uint64_t>) override {}
    void pairingCompleted() override {}
};

} // namespace

// At most one listener is exported per call. A name that matches no branch falls through without
// an error, so a misspelt service leaves the connection without a listener.
void exportQuietListener(ipc::Connection& connection, std::string_view service) {
    // The template argument names the interface and not the quiet class, so the object is exported
    // as the listener type that belongs to the service. No reference to it is kept here.
    if (service == PVDPScannerProtocol::serviceName)
        connection.setExportedObject<MigratableEventsListener>(std::make_shared<QuietSources>());
    else if (service == PVDProgressProtocol::serviceName)
        connection.setExportedObject<MigrationProgressEventsListener>(
            std::make_shared<QuietProgress>());
    else if (service == PVDPCustomizeProtocol::serviceName)
        connection.setExportedObject<MigrationCustomizeEventsListener>(
            std::make_shared<QuietSizing>());
    else if (service == PVDUtilitiesProtocol::serviceName)
        connection.setExportedObject<MigrationUtilitiesEventsListener>(
            std::make_shared<QuietUtilities>());
    else if (service == PVDMigrateFromProtocol::serviceName)
        connection.setExportedObject<MigrationPairingEventsListener>(
            std::make_shared<QuietPairing>());
}

} // namespace portavo
