#include "rig/drive/Session.h"

#include "rig/drive/PCCustomization.h"

#include "engine/request/PVMigrationRequest.h"
#include "platform/base/Format.h"
#include "rig/drive/Customization.h"
#include "service/client/PVProgress_Client.h"
#include "service/client/PVSystemScanner_Client.h"
#include "service/client/PVUtilities_Client.h"
#include "service/client/systems/PVSystem_Client_BackloreBased.h"
#include "service/protocol/PVMigrationClientError.h"

#include <cmath>
#include <cstdio>

namespace portavo::drive {
namespace {

/// How long a wait goes without an event before it asks whether the daemon is still there.
constexpr Seconds quietLimit = Seconds(5);
/// How long a submitted request may wait before the daemon's engine takes it up, which it does
/// at once when it can.
constexpr Seconds takeUpLimit = Seconds(20);

/// Asks for local volumes and the disks behind them, and wakes the session at every change.
class SourceWatch final : public PVSystemScannerClient,
                          public PVSystemScannerClientChangesProtocol {
public:
    /// Shares the semaphore's count, and may outlive the caller's copy. It asks for the
    /// discovery in `also` too.
    SourceWatch(Semaphore changed, PVScannerStateMask also)
        : m_changed(std::move(changed)), m_requested(PVScannerStateMask{0x3} | also) {}

    const Observable<PVScannerStateMask>& requestedClientScannerState() const override {
        return m_requested;
    }
    void daemonConnectionLost() override {
        m_lost = true;
        m_changed.signal();
    }
    void systemScannerAddedSystem(const std::shared_ptr<PVSystem_Client>&) override {
        m_changed.signal();
    }
    void systemScannerRemovedSystem(const std::shared_ptr<PVSystem_Client>&) override {
        m_changed.signal();
    }
    void systemScannerSystemChanged(const std::string&,
                                    const std::shared_ptr<PVSystem_Client>&) override {
        m_changed.signal();
    }

    bool lost() const { return m_lost; }

private:
    const Semaphore m_changed;
    const Observable<PVScannerStateMask> m_requested;
    std::atomic<bool> m_lost = false;
};

void say(std::string_view line) {
    fmt::print("{}\n", line);
    std::fflush(stdout);
}

void printMessages(const std::vector<Error>& messages) {
    for (const Error& message : messages) {
        say(fmt::format("{}: {} ({} {})", isFatalMessage(message) ? "error" : "warning",
                        message.message(), message.domain(), message.code()));
    }
}

} // namespace

bool isFatalMessage(const Error& message) {
    return hasCode(message, PVMigrationClientError::FatalError) ||
           hasCode(message, PVMigrationClientError::ShoveFailed);
}

std::shared_ptr<Session> Session::create(SessionOptions options) {
    return std::shared_ptr<Session>(new Session(std::move(options)));
}

std::optional<Session::States> Session::askStates() const {
    // The client leaves what it was given when the daemon does not answer.
    auto engine = static_cast<PVEngineState>(~std::uint64_t{0});
    auto request = PVRequestState::Unknown;
    m_progress->currentEngineState(&engine, nullptr, &request);
    if (engine == static_cast<PVEngineState>(~std::uint64_t{0}))
        return std::nullopt;
    return States{engine, request};
}

bool Session::awaitEvent() const {
    return m_events.waitFor(quietLimit) || askStates().has_value();
}

SessionEnd Session::run() {
    m_progress = PVProgress_Client::create(weak_from_this());
    // The launcher has just seen the daemon answer: one that fails this first call ended since,
    // or refused this client as it ends, and is no daemon that does not answer.
    const auto states = askStates();
    if (!states) {
        say("portavo-drive: the daemon went away");
        return SessionEnd::DaemonGoneBeforeTakeUp;
    }
    using enum PVRequestState;
    if (m_options.cancels)
        return cancelRequestInFlight();
    if (states->engine == PVEngineState::Idle) {
        if (!m_options.hasSource) {
            say("portavo-drive: no request is in flight, and no source was given");
            return SessionEnd::NoSource;
        }
        if (const auto failed = submitNewRequest())
            return *failed;
        return followToStaging();
    }
    say(fmt::format("Following the request in flight (engine state {}, request state {})",
                    static_cast<int>(states->engine), static_cast<int>(states->request)));
    if (states->request == AwaitingReboot || states->request == PostReboot ||
        states->request == Done)
        return followToAcknowledgement();
    if (states->request == AwaitingShove)
        return prepareRestart();
    return followToStaging();
}

std::shared_ptr<PVSystem_Client> Session::waitForSource() {
    Semaphore changed;
    ShareSource shareSource(m_options.share);
    const PVScannerStateMask also = m_options.fromComputer ? PVScanningHaulway
                                    : shareSource.isWanted()
                                        ? PVScanningVaultbox | PVScanningHaulway
                                    : m_options.snapshot ? PVScanningVaultbox
                                                         : 0;
    const auto watch = std::make_shared<SourceWatch>(changed, also);
    const auto scanner = PVSystemScanner_Client::sharedScannerClient();
    scanner->addScannerClient(watch);
    scanner->addNewSystemChangesListener(
        std::static_pointer_cast<PVSystemScannerClientChangesProtocol>(watch));
    // No event ends a scan, so the source is given until the limit to show up mounted.
    const auto deadline = Clock::now() + m_options.sourceLimit;
    std::shared_ptr<PVSystem_Client> found;
    // A connection that failed, a refused code among the causes, is not tried again.
    bool failedBefore = false;
    bool failed = false;
    for (;;) {
        if (shareSource.isWanted())
            if (const auto failure = shareSource.look(*scanner)) {
                say(fmt::format("portavo-drive: {}", *failure));
                break;
            }
        std::vector<std::shared_ptr<PVSystem_Client>> candidates;
        for (const auto& system : scanner->allSystems()) {
            if (m_options.fromComputer) {
                const bool isPC = system->systemType() == PVSystemType::Windows;
                if ((system->systemType() != PVSystemType::NetworkSource && !isPC) ||
                    system->systemName() != m_options.fromComputer)
                    continue;
                // Connecting pairs with it: its person confirms the code there.
                const PVSystemState state = system->state();
                if (!m_mountAsked &&
                    (state == PVSystemState::NotMounted || state == PVSystemState::MountFailed)) {
                    m_mountAsked = true;
                    // An earlier failure says nothing of this attempt until it is under way.
                    failedBefore = state == PVSystemState::MountFailed;
                    say(fmt::format("Connecting to \"{}\"", *m_options.fromComputer));
                    scanner->mount(*system);
                    continue;
                }
                if (state != PVSystemState::MountFailed)
                    failedBefore = false;
                else if (!failedBefore)
                    failed = true;
                // A PC has no files to walk, so no path.
                if (state == PVSystemState::Mounted && (system->path() || isPC))
                    candidates.push_back(system);
                continue;
            }
            if (system->systemType() == PVSystemType::EncryptedLocalVolume &&
                m_options.volumePassword && !m_unlockAsked) {
                m_unlockAsked = true;
                say(fmt::format("Unlocking \"{}\"", system->displayName()));
                scanner->mountWithPassword(*system, *m_options.volumePassword);
            }
            if (m_options.snapshot)
                continue;
            if (system->systemType() == PVSystemType::LocalVolume &&
                system->state() == PVSystemState::Mounted && system->path())
                candidates.push_back(system);
        }
        if (m_options.snapshot) {
            if (const auto backup = snapshotAmong(scanner->allSystems()))
                candidates.push_back(backup);
        }
        if (candidates.size() == 1) {
            found = candidates.front();
            break;
        }
        if (candidates.size() > 1) {
            say("portavo-drive: the daemon offers more than one source");
            break;
        }
        if (failed) {
            say(fmt::format("portavo-drive: could not connect to \"{}\"", *m_options.fromComputer));
            break;
        }
        const auto left = deadline - Clock::now();
        if (watch->lost() || left <= Seconds(0) || !changed.waitFor(left)) {
            say("portavo-drive: no usable source showed up");
            break;
        }
    }
    // The scanner client asks for what the watch asks for while it lives, and the source must stay
    // mounted until the request is staged.
    m_sourceWatch = watch;
    return found;
}

std::shared_ptr<PVSystem_Client>
Session::snapshotAmong(const std::vector<std::shared_ptr<PVSystem_Client>>& systems) {
    const auto scanner = PVSystemScanner_Client::sharedScannerClient();
    const auto isMounted = [](const std::shared_ptr<PVSystem_Client>& system) {
        return system && system->state() == PVSystemState::Mounted && system->path() ? system
                                                                                     : nullptr;
    };
    if (m_snapshotIdentifier)
        return isMounted(scanner->findSystemByIdentifier(*m_snapshotIdentifier));

    for (const auto& system : systems) {
        const auto backup = std::dynamic_pointer_cast<PVSystem_Client_BackloreBased>(system);
        if (!backup || m_snapshotAsked)
            continue;
        for (const Value& listed : backup->backups()) {
            const Dictionary& entry = listed.dictionary();
            const auto date =
                entry.contains("backup_date") ? entry.at("backup_date").asDate() : std::nullopt;
            if (!date || !date->iso8601().starts_with(*m_options.snapshot))
                continue;
            if (entry.contains("is_latest") && entry.at("is_latest").isTrue())
                return isMounted(backup);
            // An older backup gets a system of its own, which the daemon makes on request.
            m_snapshotAsked = true;
            const auto remote =
                entry.contains("remoteDisk_id") ? entry.at("remoteDisk_id").asUrl() : std::nullopt;
            const auto volume =
                entry.contains("volume_info") ? entry.at("volume_info").asPath() : std::nullopt;
            say(fmt::format("Asking for the backup of {}", date->iso8601()));
            m_snapshotIdentifier = scanner->primaryIDForNewSystemCreatedWithMountPoint(
                entry.contains("mount_point") ? entry.at("mount_point").asPath().value_or(Path())
                                              : Path(),
                entry.contains("zaDisk_id") ? entry.at("zaDisk_id").asString() : std::nullopt,
                remote, volume.value_or(Path()));
            if (!m_snapshotIdentifier)
                say("portavo-drive: the daemon made no system of that backup");
            return m_snapshotIdentifier
                       ? isMounted(scanner->findSystemByIdentifier(*m_snapshotIdentifier))
                       : nullptr;
        }
    }
    return nullptr;
}

std::optional<SessionEnd> Session::submitNewRequest() {
    const auto scanner = PVSystemScanner_Client::sharedScannerClient();
    if (!scanner->currentSystem()) {
        say("portavo-drive: the daemon did not report this computer");
        return SessionEnd::Failed;
    }
    const auto target = scanner->currentSystemIfKnown();
    const auto source = waitForSource();
    if (!source)
        return SessionEnd::NoSource;
    say(fmt::format("Migrating from \"{}\" at {}", source->systemName().value_or("?"),
                    source->path() ? source->path()->string() : "its agent"));
    if (const auto identifier = source->primaryIdentifier())
        scanner->setFinalSelectionForSystemWithPrimaryIdentifier(*identifier);

    const auto customization = Customization::create(
        scanner->mirrorFor(source), source, target,
        {.passwords = m_options.passwords, .replacesAccounts = m_options.replacesAccounts});
    const auto request = source->systemType() == PVSystemType::Windows
                             ? customizePC(scanner->mirrorFor(source), source, target)
                             : customization->run();
    if (!request) {
        say(fmt::format("portavo-drive: {}", request.error().message()));
        return SessionEnd::Failed;
    }
    return awaitTakeUp();
}

std::optional<SessionEnd> Session::awaitTakeUp() {
    // Nothing answers a submission, and the daemon writes it to its queue only once it has read
    // it: one that ends before then has nothing of it. The engine takes a request up from the
    // queue, so one that it has taken up is on the disk. A submission that the daemon could not
    // queue, on a full target for one, leaves its engine idle.
    const Clock::TimePoint submitted = Clock::now();
    for (;;) {
        const auto states = askStates();
        if (!states) {
            say("portavo-drive: the daemon went away before it took the request up");
            return SessionEnd::DaemonGoneBeforeTakeUp;
        }
        const bool heardItRun = m_heard.with([](const Heard& heard) {
            return heard.engine && *heard.engine != PVEngineState::Idle;
        });
        if (heardItRun || states->engine != PVEngineState::Idle) {
            say("Request submitted");
            return std::nullopt;
        }
        if (Clock::now() - submitted >= takeUpLimit) {
            say("portavo-drive: the daemon did not take the request up; its log says why");
            return SessionEnd::Failed;
        }
        m_events.waitFor(quietLimit);
    }
}

SessionEnd Session::cancelRequestInFlight() {
    if (askStates().value_or(States{}).engine == PVEngineState::Idle) {
        say("portavo-drive: no request is in flight");
        return SessionEnd::NoSource;
    }
    say("Cancelling the request in flight");
    m_progress->cancelCurrentRequest();
    for (;;) {
        const auto states = askStates();
        if (!states) {
            say("portavo-drive: the daemon went away");
            return SessionEnd::DaemonGone;
        }
        const bool heardCanceled =
            std::ranges::any_of(m_heard.get().completions, [](const auto& completion) {
                return completion.second == PVRequestState::Canceled;
            });
        if (states->request == PVRequestState::Canceled || heardCanceled) {
            say("The request is cancelled");
            return SessionEnd::Archived;
        }
        // A request that ended first, done and acknowledged, leaves an idle engine too.
        if (states->engine == PVEngineState::Idle) {
            say("portavo-drive: the request ended before the cancel took hold");
            return SessionEnd::Failed;
        }
        // Each engine state change wakes this.
        m_events.waitFor(quietLimit);
    }
}

SessionEnd Session::prepareRestart() const {
    if (!PVUtilities_Client::create()->prepareToShove()) {
        if (!askStates()) {
            say("portavo-drive: the daemon went away for the restart");
            return SessionEnd::DaemonGoneAtRestart;
        }
        say("portavo-drive: the restart could not be prepared");
        return SessionEnd::Failed;
    }
    say("Staged; restarting");
    return SessionEnd::RestartDue;
}

bool Session::waitsForItsSource() const {
    const auto states = askStates();
    if (!states || states->engine != PVEngineState::Starting ||
        states->request == PVRequestState::PostReboot)
        return false;
    const auto source = m_progress->sourceSystemForCurrentMigration();
    return source && !*source;
}

SessionEnd Session::followToStaging() {
    // Without a source given, the daemon watches no volume that could bring it back.
    const Seconds sourceLimit = m_options.hasSource ? m_options.sourceLimit : quietLimit;
    std::optional<Clock::TimePoint> sourceMissingSince;
    bool saidSourceIsMissing = false;
    for (;;) {
        const Heard heard = m_heard.get();
        if (heard.fatalMessage)
            return SessionEnd::Failed;
        for (const auto& [completed, advancingTo] : heard.completions) {
            if (advancingTo == PVRequestState::Canceled)
                return SessionEnd::Failed;
            if (advancingTo == PVRequestState::AwaitingShove)
                return prepareRestart();
        }
        // The engine was at work on the request when this began. What was heard may be older than
        // that, so an idle engine is asked about again.
        if (heard.engine == PVEngineState::Idle) {
            if (const auto now = askStates(); now && now->engine == PVEngineState::Idle) {
                say("portavo-drive: the engine stopped before the request was staged");
                return SessionEnd::Failed;
            }
        }
        // A run's start-up finds its source in a moment, which is not worth a word.
        if (!waitsForItsSource()) {
            sourceMissingSince.reset();
        } else if (!sourceMissingSince) {
            sourceMissingSince = Clock::now();
        } else if (const Seconds missing = Clock::now() - *sourceMissingSince;
                   missing >= sourceLimit) {
            say("portavo-drive: the source of the request in flight is not there; the request "
                "waits for it, so run again with that source");
            return SessionEnd::NoSource;
        } else if (missing >= quietLimit && !saidSourceIsMissing) {
            say("Waiting for the source of the request in flight");
            saidSourceIsMissing = true;
        }
        if (!awaitEvent()) {
            // Its last events may have come with its end.
            if (std::ranges::any_of(m_heard.get().completions, [](const auto& completion) {
                    return completion.second == PVRequestState::AwaitingShove;
                })) {
                say("portavo-drive: the daemon went away for the restart");
                return SessionEnd::DaemonGoneAtRestart;
            }
            say("portavo-drive: the daemon went away");
            return SessionEnd::DaemonGone;
        }
    }
}

SessionEnd Session::followToAcknowledgement() {
    for (;;) {
        const auto states = askStates();
        if (!states) {
            say("portavo-drive: the daemon went away");
            return SessionEnd::DaemonGone;
        }
        if (states->request == PVRequestState::Canceled || states->engine == PVEngineState::Idle) {
            // Another client that follows it too acknowledged it first.
            if (const auto done = heardDone(); done && states->engine == PVEngineState::Idle)
                return *done;
            say("portavo-drive: the request ended without being done");
            return SessionEnd::Failed;
        }
        if (states->engine == PVEngineState::Done && states->request == PVRequestState::Done)
            break;
        // Each engine state change wakes this; other events only make it ask again.
        m_events.waitFor(quietLimit);
    }

    PVRequestState state = PVRequestState::Unknown;
    std::optional<std::vector<Error>> messages;
    m_progress->isEngineDoneWithRequestState(&state, &messages);
    bool fatal = false;
    if (messages) {
        printMessages(*messages);
        fatal = std::ranges::any_of(*messages, isFatalMessage);
    }
    if (const auto incompatible = m_progress->currentIncompatibleApps();
        incompatible && !incompatible->empty())
        say(fmt::format("{} incompatible applications were not migrated", incompatible->size()));
    m_progress->acknowledgeCompletedRequest();
    for (;;) {
        const auto states = askStates();
        if (!states) {
            say("portavo-drive: the daemon went away before the request was archived");
            return SessionEnd::DaemonGone;
        }
        if (states->engine == PVEngineState::Idle)
            break;
        m_events.waitFor(quietLimit);
    }
    m_progress->tearDown();
    if (state != PVRequestState::Done || fatal) {
        say("The migration failed");
        return SessionEnd::Failed;
    }
    say("The migration is done");
    return SessionEnd::Archived;
}

std::optional<SessionEnd> Session::heardDone() const {
    const Heard heard = m_heard.get();
    if (!std::ranges::any_of(heard.completions, [](const auto& completion) {
            return completion.second == PVRequestState::Done;
        }))
        return std::nullopt;
    // Its messages were printed as the completion came.
    if (heard.fatalMessage) {
        say("The migration failed");
        return SessionEnd::Failed;
    }
    say("The migration is done; another client acknowledged it");
    return SessionEnd::Archived;
}

// Events

void Session::engineStartedWithRequestUUID(const std::string& uuid, PVRequestType) {
    say(fmt::format("The migration {} started", uuid));
    m_events.signal();
}

void Session::engineProcessingText(const PVProcessingText& text) {
    const bool changed = m_heard.with([&](Heard& heard) {
        if (heard.text == text.text)
            return false;
        heard.text = text.text;
        return text.text.has_value();
    });
    if (changed)
        say(*text.text);
}

void Session::enginePercentDone(std::optional<double> percent) {
    if (!percent)
        return;
    const int whole = static_cast<int>(std::floor(*percent));
    const bool changed = m_heard.with([&](Heard& heard) {
        if (whole / 10 == heard.percent / 10 && heard.percent >= 0)
            return false;
        heard.percent = whole;
        return true;
    });
    if (changed)
        say(fmt::format("{}%", whole));
}

void Session::engineMinutesRemaining(double, std::optional<double>) {}

void Session::engineProgressUpdate(const PVEngineProgressStatus&) {}

void Session::migrationRequestCompletedState(PVRequestState completed, PVRequestState advancingTo,
                                             const std::vector<Error>& errorsAndWarnings) {
    printMessages(errorsAndWarnings);
    m_heard.with([&](Heard& heard) {
        heard.completions.emplace_back(completed, advancingTo);
        if (std::ranges::any_of(errorsAndWarnings, isFatalMessage))
            heard.fatalMessage = true;
    });
    m_events.signal();
}

void Session::engineStateChanged(PVEngineState state) {
    m_heard.with([&](Heard& heard) { heard.engine = state; });
    m_events.signal();
}

} // namespace portavo::drive
