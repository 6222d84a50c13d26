/*
 * Runs one switch to an access point from start to end on the caller's thread. It asks the source
 * how it can move, offers it the name and password if it joins by itself, starts the access point,
 * closes the shared connection and polls until the source is back. The radio, the source and the
 * delegates are told before and after the attempt. The only state kept between calls is the
 * semaphore through which another thread can end a wait without limit.
 */
#include "sources/network/PVWirelessController.h"

#include "engine/report/PVUsageTracing.h"
#include "networking/PVNNetworkLog.h"
#include "networking/PVNWirelessController.h"
#include "sources/network/PVNetworkWirelessSource.h"
#include "sources/network/PVSystem_Daemon_Network.h"

#include <algorithm>

namespace portavo {

namespace {

Error wirelessError(PVNWirelessError code) {
    return PVNWirelessController::wirelessErrorWithCode(code);
}

// The lists are taken by value because set_intersection needs sorted input and the caller's order
// must stay. {11, 1, 6} and {36, 6} share {6}, so the answer is true; an empty list shares
// nothing.
bool haveCommonChannel(std::vector<int> ours, std::vector<int> theirs) {
    std::ranges::sort(ours);
    std::ranges::sort(theirs);
    std::vector<int> common;
    std::ranges::set_intersection(ours, theirs, std::back_inserter(common));
    return !common.empty();
}

} // namespace

std::shared_ptr<PVWirelessController> PVWirelessController::createDefault() {
    return std::make_shared<PVWirelessController>();
}

Result<void> PVWirelessController::attemptAccessPointAssocationWithSystem(PVSystem_Daemon& system,
                                                                          Seconds timeout) {
    // Only this kind of system can be wrapped as a switch source; others get the same error as a
    // peer of protocol 1.
    auto* network = dynamic_cast<PVSystem_Daemon_Network*>(&system);
    if (!network) {
        PVNNetworkLog::info("Soft-AP switching not supported for v1 network sources.");
        return fail(wirelessError(PVNWirelessError::NotSupported));
    }
    PVNetworkWirelessSource source(*network);
    return attemptAccessPointAssocation(source, timeout);
}

Result<void> PVWirelessController::attemptAccessPointAssocation(PVWirelessSwitchSource& source,
                                                                Seconds timeout) {
    if (source.protocolVersion() <= 1) {
        PVNNetworkLog::info("Soft-AP switching not supported for v1 network sources.");
        return fail(wirelessError(PVNWirelessError::NotSupported));
    }
    // The checks up to here and below come before anything is announced, so their early returns
    // have nothing to undo.
    const auto info = source.wirelessInfo();
    if (!info) {
        PVNNetworkLog::info("Unable to send action to inquire about wireless information.");
        return fail(wirelessError(PVNWirelessError::NetworkActionFailure));
    }
    const auto process = static_cast<PVNSwapProcess>(info->swapProcess);
    if (process == PVNSwapProcess::Unknown) {
        PVNNetworkLog::info("Unable to determine SWAP process of remote machine.");
        return fail(wirelessError(PVNWirelessError::Unknown));
    }
    if (process == PVNSwapProcess::Unsupported) {
        PVNNetworkLog::info("Remote machine explicitly does not support SWAP switching.");
        return fail(wirelessError(PVNWirelessError::NotSupported));
    }

    PVNWirelessController& radio = PVNWirelessController::sharedController();
    radio.setAttemptingWirelessSwitch(true);
    source.attemptingWirelessSwitch(true);
    radio.notifyDelegatesWillAttemptNetworkSwitch(info->swapProcess);

    // The steps sit in a lambda so that each failure, including the return hidden in TRY, still
    // reaches the resets and the closing notification below.
    auto attempt = [&]() -> Result<void> {
        const std::string ssid = radio.randomAcessPointSSID();
        const std::string password = radio.randomAcessPointPassword();
        const auto interface = radio.appropriateWirelessSoftAPInterface();
        // Without a suitable interface the list is empty, which ends a SourceJoins attempt with
        // NoCommonChannels.
        std::vector<int> channels =
            interface ? radio.supportedChannelsForInterface(*interface) : std::vector<int>{};

        if (process == PVNSwapProcess::SourceJoins) {
            if (!haveCommonChannel(channels, info->supportedChannels)) {
                PVNNetworkLog::info("No common supported channels between source and this Dral.");
                return fail(wirelessError(PVNWirelessError::NoCommonChannels));
            }
            channels = info->supportedChannels;
            // The source is asked before the access point starts, so a refusal leaves none
            // running.
            TRY(prepareSourceMachine(source, ssid, password));
        }
        if (auto started = radio.startAccessPointWithName(ssid, password, channels); !started) {
            PVNNetworkLog::info("Unable to start Soft-AP.");
            return started;
        }

        Seconds limit = timeout;
        if (process == PVNSwapProcess::Manual) {
            // Must be set before the wait begins, since waitForReconnection() reads it once; a
            // stop that comes earlier finds nothing to signal.
            m_wirelessNetworkSwitchCancellation.set(Semaphore());
            // 0 selects the wait without limit, whatever timeout the caller gave.
            limit = 0s;
        }
        const auto start = Clock::now();
        Result<void> joined = waitForReconnection(source, limit);
        m_wirelessNetworkSwitchCancellation.set(std::nullopt);
        // The time includes losing the old connection, not just joining the new one; -1 marks a
        // failed attempt.
        PVUsageTracing::sharedInstance().swapAssociationDuration =
            joined ? Clock::since(start).count() : -1.0;
        return joined;
    };
    Result<void> result = attempt();

    radio.setAttemptingWirelessSwitch(false);
    source.attemptingWirelessSwitch(false);
    radio.notifyDelegatesDidAttemptNetworkSwitch(result.has_value());
    if (!result)
        PVNNetworkLog::info("Unable to switch to Soft-AP.");
    return result;
}

void PVWirelessController::stopWirelessNetworkSwitch() {
    PVNNetworkLog::info("Stopping wireless network switch...");
    // Does nothing during a timed wait, because the semaphore exists only for the Manual process.
    if (auto cancellation = m_wirelessNetworkSwitchCancellation.get())
        cancellation->signal();
}

Result<void> PVWirelessController::prepareSourceMachine(PVWirelessSwitchSource& source,
                                                        const std::string& ssid,
                                                        const std::string& password) {
    // Two levels of answer: no value means that the offer was not sent, and false that the source
    // declined it.
    const auto connecting = source.offerAccessPoint(ssid, password);
    if (!connecting) {
        PVNNetworkLog::info("Unable to send action to share access point information.");
        return fail(wirelessError(PVNWirelessError::NetworkActionFailure));
    }
    if (!*connecting) {
        PVNNetworkLog::info("Source refused to connect to access point.");
        return fail(wirelessError(PVNWirelessError::SourceRefusedConnection));
    }
    PVNNetworkLog::info("Source accepted to connect to access point.");
    return {};
}

Result<void> PVWirelessController::waitForReconnection(PVWirelessSwitchSource& source,
                                                       Seconds timeout) {
    // The old link has to go first. The loop below watches for the method to stop being WiFi, and
    // only then is a connection over the access point looked for.
    source.closeActiveConnection();
    PVNNetworkLog::info("Waiting for system to lose active connection...");
    // No limit of its own: the closing ends it.
    while (source.effectiveConnectionMethod() == PVConnectionMethod::WiFi)
        Clock::sleep(1s);

    PVNNetworkLog::info("Waiting for system to re-connect on access point...");
    const auto cancellation = m_wirelessNetworkSwitchCancellation.get();
    if (timeout > 0s) {
        // A timeout of 30s allows up to 30 sleeps of one second. The connection is checked before
        // each, so a source that is already back costs no wait.
        const auto slices = static_cast<std::int64_t>(timeout.count());
        for (std::int64_t slice = 0; slice < slices && !source.hasSWAPConnection(); ++slice)
            Clock::sleep(1s);
    } else {
        while (!source.hasSWAPConnection()) {
            // A decline ends the slice at once.
            if (cancellation ? cancellation->waitFor(1s) : (Clock::sleep(1s), false))
                break;
        }
    }

    // Asked once more, so that a source which arrived in the last second, or just as the wait was
    // stopped, counts as a success.
    if (source.hasSWAPConnection()) {
        PVNNetworkLog::info("System connected on access point!");
        return {};
    }
    PVNNetworkLog::info("System never connected on access point...");
    PVNNetworkLog::info("Switching back to infrastructure");
    // Only a failed wait stops the access point; after a success it stays up, as it carries the
    // connection. A declined Manual switch also ends here, with HostingTimeout.
    PVNWirelessController::sharedController().stopAccessPoint();
    return fail(wirelessError(PVNWirelessError::HostingTimeout));
}

} // namespace portavo
