#pragma once

#include "copy/network/PVNetworkSourceProxy.h"
#include "platform/base/queues/Queue.h"

#include <cstdint>
#include <memory>
#include <optional>

namespace portavo {

class PVWindowsComponent;

/// The keys of the messages that tell the agent how the migration goes (docs/pc-agent.md).
namespace PVWindowsDelegateActionKeys {
inline constexpr char started[] = "started";
inline constexpr char statusKey[] = "statusKey";
inline constexpr char arguments[] = "arguments";
inline constexpr char percentComplete[] = "percentComplete";
/// A real number of minutes.
inline constexpr char minutesRemaining[] = "minutesRemaining";
inline constexpr char transferRate[] = "transferRate";
inline constexpr char itemsTransferred[] = "itemsTransferred";
inline constexpr char finished[] = "finished";
/// The description of the run's last error or warning.
inline constexpr char error[] = "error";
inline constexpr char cancelled[] = "cancelled";
} // namespace PVWindowsDelegateActionKeys

/// What the analytics record gets for the end of a transfer from a PC.
enum class PVWindowsTransferStatus {
    Finished = 6,
    Cancelled = 8,
    /// Ended with errors or warnings, or not at all.
    Incomplete = 9,
};

/// The daemon's handle on the agent of a PC, on the same kind of session as another computer's
/// (docs/pc-agent.md). It asks the agent for its profile, sizes and log, and tells it, as a
/// listener of the engine, how the migration goes. The copies of the component and path copiers
/// and the path queries of the PC's file access go through the base's sendAction().
///
/// Thread-safe. The requests block their caller for the whole exchange, and wait while the PC
/// is disconnected. The messages to the agent are sent in order from a queue of the proxy's own,
/// so that a PC that is away holds up no listener of the engine.
class PVWindowsNetworkSourceProxy : public PVNetworkSourceProxy {
public:
    static std::shared_ptr<PVWindowsNetworkSourceProxy>
    create(std::shared_ptr<PVNNetworkSession> session);
    ~PVWindowsNetworkSourceProxy() override;

    /// Only the agent's own requests and messages (ids 100 to 104) pass; any other action is
    /// logged and not sent. True once the agent has answered.
    bool sendWindowsAction(PVNAction& action);

    /// The agent's system profile, as it sent it; none when it could not be had.
    std::optional<Value> systemProfile();
    /// The component's size in bytes as the agent reckons it; none when it could not be had.
    std::optional<std::uint64_t> sizeForComponent(const PVWindowsComponent& component);
    /// Tells the agent to stop every sizing.
    void cancelSizing();
    /// Fetches the agent's log into this computer's.
    void dumpRemoteLog();

    /// Reports the cancelled transfer.
    void sendCancellationStatus() override;

    // The relay to the agent, as a listener of the engine

    void engineStartedWithRequestUUID(const std::string& uuid,
                                      PVRequestType migrationType) override;
    void engineProcessingText(const PVProcessingText& /*text*/) override {}
    void engineStatus(const std::string& key, const std::vector<std::string>& arguments) override;
    void engineProgressUpdate(const PVEngineProgressStatus& status) override;
    void enginePercentDone(std::optional<double> /*percent*/) override {}
    void engineMinutesRemaining(double /*minutes*/,
                                std::optional<double> /*megabytesPerSecond*/) override {}
    void migrationRequestCompletedState(PVRequestState completed, PVRequestState advancingTo,
                                        const std::vector<Error>& errorsAndWarnings) override;
    void engineStateChanged(PVEngineState state) override;
    void sourceDralInterfaceTypeChanged(const std::string& /*name*/, PVConnectionMethod /*type*/,
                                        PVConnectionFamilyIconType /*icon*/) override {}

    /// Waits until every message handed to the queue so far has been sent or given up on.
    void waitForMessages();

protected:
    explicit PVWindowsNetworkSourceProxy(std::shared_ptr<PVNNetworkSession> session);

private:
    /// Queues a delegate message to the agent.
    void sendMessage(Dictionary message);
    void traceTransferStatus(PVWindowsTransferStatus status);

    const Queue m_messageQueue;
};

} // namespace portavo
