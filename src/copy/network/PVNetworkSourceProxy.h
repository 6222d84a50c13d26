#pragma once

#include "networking/actions/PVNRemoteProxy.h"
#include "platform/base/Guarded.h"
#include "platform/base/queues/Queue.h"
#include "platform/base/queues/Semaphore.h"
#include "platform/base/values/Value.h"
#include "platform/files/Path.h"
#include "service/protocol/MigrationProgressEventsListener.h"
#include "service/protocol/PVEngineProgressStatus.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace portavo {

class PVNAction;
class PVNNetworkSession;

inline constexpr std::string_view PVNetworkSourceProxyErrorDomain =
    "PVNetworkSourceProxyErrorDomain";
/// Where an error keeps the items that a person could act on, such as the paths that failed.
inline constexpr std::string_view KTLocalizedRecoveryOptionsErrorKey = "LocalizedRecoveryOptions";

enum class PVNetworkSourceProxyError {
    Cancelled = 100,
    ActionFailed = 101,
    PartialFailure = 105,
    NoPort = 106,
};

/// The values that the analytics record gets for the end of a migration's transfer.
enum class PVTransferStatus {
    Completed = 1,
    CompletedWithIssues = 2,
    Cancelled = 3,
    Failed = 4,
};

/// The daemon's handle on the session with a source computer. Every request of the daemon goes
/// through it as an action: it holds senders back while the session is disconnected, retries,
/// and makes every failure one error with a history of its causes. As a listener of the engine it
/// relays the progress to that computer.
///
/// Thread-safe. A sender blocks for the whole exchange, so it must be a thread that may wait.
class PVNetworkSourceProxy : public PVNRemoteProxy,
                             public MigrationProgressEventsListener,
                             public std::enable_shared_from_this<PVNetworkSourceProxy> {
public:
    using NameConversionBlock = std::function<std::optional<std::string>(const std::string&)>;

    static constexpr int maximumAttempts = 15;

    static std::shared_ptr<PVNetworkSourceProxy> create(std::shared_ptr<PVNNetworkSession> session);
    ~PVNetworkSourceProxy() override;

    // Sending

    /// Lets senders through, or holds them back until the session is back.
    void setConnected(bool connected);
    bool isDisconnected() const;
    /// Waits while disconnected; fails once the proxy is cancelled.
    Result<void> waitForConnection();
    /// Sends with up to 15 attempts. A failure is an error of this domain: 101 with the history
    /// of its causes, or 105 for an archive copy that left files behind.
    Result<void> sendAction(PVNAction& action) override;

    /// Stops all sending until resume().
    void cancel();
    void resume();
    bool isCancelled() const { return m_cancelled; }

    void closeActiveConnection();
    std::uint64_t protocolVersion() const;
    /// Older sources wait to hear that the migration has ended; from version 4 on nothing is sent.
    bool sendActionToAffirmMigrationHasCompleted();
    /// A file or a tree of the source onto the item `destination`. True also when the source has
    /// no such item, in which case nothing is made.
    bool copyPath(const Path& source, const Path& destination);
    /// Not for this kind of source: throws.
    [[noreturn]] void removeSplitForkCacheAtPath(const Path& path);

    const NameConversionBlock& usernameConversionBlock() const { return m_usernameConversion; }
    void setUsernameConversionBlock(NameConversionBlock block) {
        m_usernameConversion = std::move(block);
    }
    const NameConversionBlock& groupnameConversionBlock() const { return m_groupnameConversion; }
    void setGroupnameConversionBlock(NameConversionBlock block) {
        m_groupnameConversion = std::move(block);
    }

    /// "domain - code - message |" for the error and each one under it, outermost first.
    static std::optional<std::string>
    cummulativeDescriptionFromError(const std::optional<Error>& error);
    /// Whether the history of an error of this proxy names that cause.
    static bool hasUnderlyingError(std::int64_t code, std::string_view domain, const Error& error);

    // Remote queries: none, or 0, when they fail.

    std::optional<Value> resultOfRequestType(const std::string& requestType,
                                             const std::vector<Path>& paths,
                                             const std::vector<Path>& omitPaths);
    std::optional<Value> resultOfType(const std::string& type, const std::vector<Path>& paths,
                                      const std::vector<Path>& omitPaths) {
        return resultOfRequestType(type, paths, omitPaths);
    }
    std::uint64_t sizeOfType(const std::string& type, const std::vector<Path>& paths,
                             const std::vector<Path>& omitPaths);

    std::uint64_t usedSize();
    std::uint64_t freeSize();
    std::uint64_t sizeForAbsolutePath(const Path& path);
    std::optional<Value> systemPaths();
    std::optional<Value> childrenAtPath(const Path& path,
                                        const std::vector<Path>& omittingSubpaths);
    std::optional<Value> childrenAtPath(const Path& path, const std::vector<Path>& omittingSubpaths,
                                        bool excludingSystemPaths, bool expandingBundles);
    std::optional<Value> directoriesAtPath(const Path& path);
    /// By path, from the cache where it can.
    Dictionary bundleInformationAtPaths(const std::vector<Path>& paths);
    std::optional<Value> bundleInformationAtPath(const Path& path);
    std::optional<Value> incompatibleAppsInfoForPaths(const std::vector<Path>& paths);
    /// By path.
    Dictionary itemAttributesAtPaths(const std::vector<Path>& paths);
    std::optional<Value> itemCRCsAtPaths(const std::vector<Path>& paths);
    std::uint64_t sizeForPaths(const std::vector<Path>& paths);
    bool itemExistsAtPath(const std::optional<Path>& path);

    // The relay to the source, as a listener of the engine

    void engineStartedWithRequestUUID(const std::string& uuid,
                                      PVRequestType migrationType) override;
    void engineProcessingText(const PVProcessingText& /*text*/) override {}
    void enginePercentDone(std::optional<double> /*percent*/) override {}
    void engineMinutesRemaining(double /*minutes*/,
                                std::optional<double> /*megabytesPerSecond*/) override {}
    void engineProgressUpdate(const PVEngineProgressStatus& status) override;
    void migrationRequestCompletedState(PVRequestState completed, PVRequestState advancingTo,
                                        const std::vector<Error>& errorsAndWarnings) override;
    void sourceDralInterfaceTypeChanged(const std::string& name, PVConnectionMethod type,
                                        PVConnectionFamilyIconType icon) override;

    /// The engine's error codes that mark a failed migration.
    const std::set<std::int64_t>& errorCodes() const { return m_errorCodes; }
    /// Whether a progress update differs enough from the last one relayed to be worth sending.
    bool shouldSendProgressUpdate(const PVEngineProgressStatus& status) const;
    void setLastProgressUpdate(std::optional<PVEngineProgressStatus> status);
    virtual void sendCancellationStatus();

protected:
    explicit PVNetworkSourceProxy(std::shared_ptr<PVNNetworkSession> session);
    /// One attempt, over the session.
    virtual Result<void> sendOnce(PVNAction& action);
    /// Whether the session has connected since the last final report; that report clears it, so
    /// that each migration's outcome is reported once.
    bool started() const { return m_started; }
    bool clearStarted() { return m_started.exchange(false); }

private:
    /// The fields of a status action.
    struct StatusText {
        std::optional<std::string> text;
        std::optional<Array> arguments;
        std::optional<double> minutesRemaining;
        std::optional<double> percentDone;
        std::optional<std::vector<Error>> errorsAndWarnings;
    };

    Result<void> judge(PVNAction& action, Result<void> outcome, int attempt);
    Error actionFailed(const PVNAction& action, const Error& cause) const;
    void sendStatusText(StatusText status);
    void sendNewestProgress();
    void traceTransferStatus(PVTransferStatus status);

    const std::shared_ptr<PVNNetworkSession> m_session;
    const std::set<std::int64_t> m_errorCodes;
    std::atomic<bool> m_cancelled = false;
    std::atomic<bool> m_started = false;
    /// Confined to the action queue; the event mirrors it for the waiters.
    bool m_disconnected = false;
    Queue m_actionQueue;
    Event m_connected;
    Event m_cancelledEvent;
    NameConversionBlock m_usernameConversion;
    NameConversionBlock m_groupnameConversion;
    Guarded<std::optional<PVEngineProgressStatus>> m_lastProgressUpdate;
    Guarded<Dictionary> m_bundleInformation;

    /// While the link is down only the newest progress report waits to be sent.
    std::mutex m_progressLock;
    std::optional<StatusText> m_pendingProgress;
    bool m_isSendingProgress = false;
};

} // namespace portavo
