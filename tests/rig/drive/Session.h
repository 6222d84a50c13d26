#pragma once

#include "platform/base/Guarded.h"
#include "platform/base/queues/Clock.h"
#include "platform/base/queues/Semaphore.h"
#include "rig/drive/ShareSource.h"
#include "service/protocol/MigrationProgressEventsListener.h"
#include "service/protocol/PVEngineState.h"
#include "service/protocol/PVPrimaryIdentifier.h"
#include "service/protocol/PVRequestEnums.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace portavo {
class PVProgress_Client;
class PVSystem_Client;
} // namespace portavo

namespace portavo::drive {

/// How a session ends, which is also the status of its process.
enum class SessionEnd : int {
    /// The request was archived without a fatal message.
    Archived = 0,
    /// It failed, was cancelled, or the daemon went away.
    Failed = 1,
    /// There is no usable source, and no request in flight.
    NoSource = 2,
    /// The staged items wait for the restart, which is prepared.
    RestartDue = 3,
    /// The daemon ended or went away, refusing or losing this client before its engine had
    /// taken up a request of this client's: a client that follows may submit it.
    DaemonGoneBeforeTakeUp = 4,
    /// It went away while this client followed the request in flight. A daemon that ends on a
    /// signal keeps that request for the next one.
    DaemonGone = 5,
    /// It went away once the request was staged, before this client had prepared the restart:
    /// another client's launcher ended it for the restart that that client prepared.
    DaemonGoneAtRestart = 6,
};

struct SessionOptions {
    /// Whether a source was named; without one only a request in flight is followed.
    bool hasSource = false;
    /// Typed for the users of the source, by short name.
    std::map<std::string, std::string> passwords;
    /// Where names clash, the source's accounts replace the target's and keep their homes.
    bool replacesAccounts = false;
    /// Cancels the request in flight instead of following it.
    bool cancels = false;
    /// Unlocks the source volume, when it is encrypted.
    std::optional<std::string> volumePassword;
    /// The name of a computer on the network that serves its system, to migrate from in place of
    /// a volume.
    std::optional<std::string> fromComputer;
    /// The dated backup on the volume to migrate from: the day ("2026-12-06") or the moment
    /// ("2026-12-06T09:30:00Z") at which it completed, in UTC.
    std::optional<std::string> snapshot;
    /// The share that the backup lies on, with its passwords.
    ShareSource::Options share;
    /// How long the source may take to be listed and mounted.
    Seconds sourceLimit = Seconds(120);
};

/// One client process's part of a migration without a window: it follows the request in flight,
/// or customizes and submits a new one, up to the restart or to the acknowledgement. It prints
/// the progress and the messages. It runs on a worker while the main queue runs, in a process
/// whose system root is open; the daemon must be running.
class Session : public MigrationProgressEventsListener,
                public std::enable_shared_from_this<Session> {
public:
    static std::shared_ptr<Session> create(SessionOptions options);

    SessionEnd run();

    // MigrationProgressEventsListener, on the connection's queue
    void engineStartedWithRequestUUID(const std::string& uuid, PVRequestType type) override;
    void engineProcessingText(const PVProcessingText& text) override;
    void enginePercentDone(std::optional<double> percent) override;
    void engineMinutesRemaining(double minutes, std::optional<double> megabytesPerSecond) override;
    void engineProgressUpdate(const PVEngineProgressStatus& status) override;
    void migrationRequestCompletedState(PVRequestState completed, PVRequestState advancingTo,
                                        const std::vector<Error>& errorsAndWarnings) override;
    void engineStateChanged(PVEngineState state) override;

private:
    explicit Session(SessionOptions options) : m_options(std::move(options)) {}

    /// Whether a network source was asked to connect, which it does once.
    bool m_mountAsked = false;
    /// Whether the locked source volume was asked to unlock, which it is once.
    bool m_unlockAsked = false;
    /// Whether the daemon was asked for the system of an older backup, which it is once; and
    /// what it answered.
    bool m_snapshotAsked = false;
    std::optional<PVPrimaryIdentifier> m_snapshotIdentifier;

    struct States {
        PVEngineState engine = PVEngineState::Idle;
        PVRequestState request = PVRequestState::Unknown;
    };
    /// None when the daemon did not answer.
    std::optional<States> askStates() const;

    /// None once the request is submitted and taken up.
    std::optional<SessionEnd> submitNewRequest();
    /// None once the engine has taken up the request just submitted, which it says.
    std::optional<SessionEnd> awaitTakeUp();
    std::shared_ptr<PVSystem_Client> waitForSource();
    /// The backup of the asked date among the listed ones, if it is listed and mounted yet.
    std::shared_ptr<PVSystem_Client>
    snapshotAmong(const std::vector<std::shared_ptr<PVSystem_Client>>& systems);
    SessionEnd prepareRestart() const;
    /// Until the engine has let go of the cancelled request.
    SessionEnd cancelRequestInFlight();
    /// Until the staged items wait for the restart, which it prepares. The engine is at work on
    /// the request when it begins.
    SessionEnd followToStaging();
    /// After the restart: until engine and request are done, then reads, acknowledges, ends.
    /// Another client may acknowledge the request first.
    SessionEnd followToAcknowledgement();
    /// Whether the request was heard to become done, and the end that that gives.
    std::optional<SessionEnd> heardDone() const;
    /// Waits for an event, and says whether the daemon still answers.
    bool awaitEvent() const;
    /// Whether the request in flight waits at its start for a source that the daemon has not
    /// found: it waits for as long as that takes, so this client says so and gives up in time.
    bool waitsForItsSource() const;

    const SessionOptions m_options;
    std::shared_ptr<PVProgress_Client> m_progress;
    /// What asks the scanner client for the source, and hears of its changes.
    std::shared_ptr<void> m_sourceWatch;
    Semaphore m_events;

    struct Heard {
        std::vector<std::pair<PVRequestState, PVRequestState>> completions;
        bool fatalMessage = false;
        std::optional<PVEngineState> engine;
        int percent = -1;
        std::optional<std::string> text;
    };
    Guarded<Heard> m_heard;
};

/// Whether a message ends the request as failed.
bool isFatalMessage(const Error& message);

} // namespace portavo::drive
