#include "accounts/PVUser_Daemon.h"
#include "engine/manager/PVManager.h"
#include "engine/request/PVMigrationRequest.h"
#include "platform/base/queues/Semaphore.h"
#include "platform/security/Entitlements.h"
#include "platform/system/root/Preboot.h"
#include "service/DaemonServices.h"
#include "service/daemon/PVDQPCClientConnection.h"
#include "service/protocol/PVDPScannerProtocol.h"
#include "service/protocol/PVDProgressProtocol.h"
#include "service/protocol/PVDUtilitiesProtocol.h"
#include "service/protocol/PortavoDaemonProtocol.h"
#include "sources/PVSystem_Daemon.h"
#include "sources/scanner/PVSystemScanner.h"

#include <filesystem>

namespace portavo::test {
namespace {

class ServiceAccess : public DaemonServices {
protected:
    /// The probe, as another user, reaches the root's sockets with the entitlement.
    void letOthersIn() {
        std::filesystem::permissions(computers.outside().path().bytes,
                                     std::filesystem::perms::owner_all |
                                         std::filesystem::perms::group_exec |
                                         std::filesystem::perms::others_exec);
        ASSERT_OK(
            entitlements::set(probeProgram(), kPVDaemonConnectionEntitlementName, Value(true)));
    }

    /// The probe's --each run of the service, as that user.
    Probe everyOperation(std::string_view service, std::optional<files::Owner> runAs,
                         const PVPrimaryIdentifier& system) const {
        return probe(service, runAs, {"--each", system.description()});
    }
};

constexpr files::Owner ordinaryUser{501, 20};

// Real processes of other users: each service lets in exactly the callers that it allows.
TEST_F(ServiceAccess, EachServiceAdmitsExactlyItsCallers) {
    letOthersIn();
    const struct {
        const char* service;
        bool superuser;
        bool ordinaryUser;
    } services[] = {
        {"SelectSource", true, true}, {"Customize", true, false}, {"Progress", true, true},
        {"RDUtils", true, true},      {"Debug", true, false},     {"MigrateFrom", true, false},
    };
    for (const auto& tested : services) {
        SCOPED_TRACE(tested.service);
        const Probe asRoot = probe(tested.service);
        EXPECT_EQ(asRoot.exit.status, tested.superuser ? 0 : 3) << asRoot.output;
        const Probe asNora = probe(tested.service, ordinaryUser);
        EXPECT_EQ(asNora.exit.status, tested.ordinaryUser ? 0 : 3) << asNora.output;
    }

    ASSERT_OK(entitlements::set(probeProgram(), kPVDaemonConnectionEntitlementName, Value()));
    for (const auto& tested : services) {
        SCOPED_TRACE(tested.service);
        EXPECT_EQ(probe(tested.service).exit.status, 3);
    }
}

// RDUtils acts on the caller's own account, whatever it is asked.
TEST_F(ServiceAccess, ClearingTheMigratedMarkTouchesOnlyTheCallersAccount) {
    letOthersIn();
    must(computers.newBuilder().addAccount({"olle", "Olle Berg", 502, false}));
    const auto system = PVSystem_Daemon::systemWithPath("/");
    const auto nora = std::dynamic_pointer_cast<PVUser_Daemon>(system->getUserWithID(501));
    const auto olle = std::dynamic_pointer_cast<PVUser_Daemon>(system->getUserWithID(502));
    ASSERT_TRUE(nora && olle);
    ASSERT_TRUE(nora->markUserAsMigrated() && olle->markUserAsMigrated());

    const Probe asNora = probe("RDUtils", ordinaryUser);
    EXPECT_EQ(asNora.exit.status, 0) << asNora.output;
    EXPECT_TRUE(asNora.output.contains("not marked")) << asNora.output;
    const auto fresh = PVSystem_Daemon::systemWithPath("/");
    EXPECT_FALSE(std::dynamic_pointer_cast<PVUser_Daemon>(fresh->getUserWithID(501))
                     ->isUserMarkedAsMigrated());
    EXPECT_TRUE(std::dynamic_pointer_cast<PVUser_Daemon>(fresh->getUserWithID(502))
                    ->isUserMarkedAsMigrated());
}

// Anyone can borrow the entitlement by running code in one of Portavo's own programs, so each
// operation that changes something answers only the superuser and the setup account, whichever
// service it comes through: an ordinary user gets the failure answer and a "<Security>" line that
// names the operation and the caller, while what reads stays open. The probe sends every
// operation that a protocol declares, and the table must judge each of them. A migration waits
// for its restart meanwhile, as one that the superuser started would.
TEST_F(ServiceAccess, OrdinaryUserReadsButChangesNothing) {
    letOthersIn();
    ASSERT_NO_FATAL_FAILURE(awaitShove());
    must(files::createFolders("/Volumes/.migration-backlore/"));
    const auto source = computers.oldSystem();
    const PVPrimaryIdentifier system = *source->primaryIdentifier();

    // An empty expected answer ({}) checks only that an answer came; "none" is an answer.
    struct Row {
        const char* operation;
        std::optional<std::string> answer;
        bool isRefused;
    };
    const Row common[] = {
        {"requestScannerState", "sent", false},
        {"submitMigrationRequest", "sent", true},
        {"allUsersForSystem", {}, false},
        {"validatePassword", "false false", true},
        {"validateFDEPassword", "false", true},
        {"allGroupsForSystem", {}, false},
        {"migrationServerTypeForSystem", {}, false},
        {"migrationServerVersionForSystem", {}, false},
    };
    struct Service {
        ipc::Interface declared;
        std::vector<Row> own;
    };
    const std::map<std::string, Service> services{
        {"SelectSource",
         {ipc::interfaceOf<PVDPScannerProtocol>(),
          {
              {"addNonChimewellRemoteShare", "sent", true},
              {"mount", "sent", true},
              {"mountWithPassword", "sent", true},
              {"unmount", "sent", true},
              {"actualScannerState", {}, false},
              {"primaryIDForNewSystemCreatedWithMountPoint", "none", true},
              {"setFinalSelectionForSystemWithPrimaryIdentifier", "sent", true},
          }}},
        {"Progress",
         {ipc::interfaceOf<PVDProgressProtocol>(),
          {
              {"getCurrentSystemAttributes", {}, false},
              {"sourceSystemForCurrentMigration", system.description(), false},
              {"currentMigrationState", {}, false},
              {"copiedUsers", {}, false},
              {"currentIncompatibleApps", {}, false},
              {"cleanupAnyZombieBackloreDirectories", "sent", true},
              {"verifyAndCreateIAUserWithPassword", "error", true},
              {"getAllEstablishedConnections", {}, false},
              {"getAllPossibleConnections", {}, false},
              {"networkInterfacesAvailable", {}, false},
              {"cancelCurrentRequest", "sent", true},
              {"acknowledgeCompletedRequest", "sent", true},
              {"isEngineDoneWithRequestReplyBlock", "true", false},
              {"userDeclinedSoftAP", "sent", true},
          }}},
        {"RDUtils",
         {ipc::interfaceOf<PVDUtilitiesProtocol>(),
          {
              // The caller's own account only, as the other test shows: false is not marked.
              {"unmarkRDRecordAfterMigrationWithReply", "false", false},
              {"unlockVolumeKeybagForUID", "1", true},
              {"lockVolumeKeybagForUID", "1", true},
              {"enrollIntoBetaProgram", "false", true},
              {"prepareToShove", "false", true},
              {"removePreviousSystemFolderWithAuthorization", "false", true},
              {"obtainTotalSizeOfOtherUsersOnSystem", {}, false},
          }}},
    };
    for (const auto& [service, tables] : services) {
        SCOPED_TRACE(service);
        std::vector operations(std::begin(common), std::end(common));
        operations.insert(operations.end(), tables.own.begin(), tables.own.end());
        // A new operation needs a row.
        std::vector<std::string_view> judged, declared;
        for (const auto& row : operations)
            judged.emplace_back(row.operation);
        for (const auto& operation : tables.declared.operations)
            declared.push_back(operation.name);
        EXPECT_THAT(judged, testing::UnorderedElementsAreArray(declared));

        const LogCapture log;
        const Probe asNora = everyOperation(service, ordinaryUser, system);
        ASSERT_EQ(asNora.exit.status, 0) << asNora.output;
        for (const auto& tested : operations) {
            SCOPED_TRACE(tested.operation);
            const std::string answered =
                fmt::format("\n{}: {}", tested.operation, tested.answer.value_or(""));
            EXPECT_TRUE(("\n" + asNora.output).contains(answered)) << asNora.output;
            // The caller as its endpoint, its process and its user.
            const std::string refusal = fmt::format(
                "portavod: <Security> {} requires privileged caller: <PVD", tested.operation);
            const std::string text = log.text();
            const std::size_t line = text.find(refusal);
            EXPECT_EQ(line != std::string::npos, tested.isRefused) << text;
            if (line != std::string::npos) {
                EXPECT_TRUE(text.substr(line, text.find('\n', line) - line).ends_with("euid 501>"))
                    << text;
            }
        }
    }

    // Nothing of the superuser's migration has changed.
    const auto current = PVManager::currentRequest();
    ASSERT_TRUE(current);
    EXPECT_EQ(current->state.get(), PVRequestState::AwaitingShove);
    EXPECT_FALSE(preboot::isInMigrationMode());
    EXPECT_TRUE(files::isPresent("/Volumes/.migration-backlore/"));
    EXPECT_FALSE(PVSystemScanner::sharedScanner().findSystemByURL(Url("smb://10.9.9.9/Borrowed")));

    // The superuser prepares the restart of a migration that waits for it.
    const Probe asRoot = everyOperation("RDUtils", std::nullopt, system);
    EXPECT_TRUE(asRoot.output.contains("\nprepareToShove: true\n")) << asRoot.output;
    EXPECT_TRUE(preboot::isInMigrationMode());
    ASSERT_OK(preboot::removeStartupFiles());
}

// Guessing an account's or a disk's password costs the guesser a fixed delay after each failure,
// and each failure is logged without the guess. An unknown name or system waits alike, so that
// the delay tells nothing.
TEST_F(ServiceAccess, FailedPasswordCheckWaitsAndIsLoggedWithoutThePassword) {
    const PVSystemID system = computers.oldSystem()->primaryIdentifier();
    const std::string password = computers.oldComputer().account("anna").password;
    // RDUtils sends nothing unasked, so the connection needs no callbacks.
    const ipc::Proxy<PortavoDaemonProtocol> daemon(connect(PVDUtilitiesProtocol::serviceName));
    // Nobody named anna holds a secure token on this computer.
    EXPECT_EQ(must(daemon.call<&PortavoDaemonProtocol::validatePassword>(password, "anna", system)),
              std::tuple(true, false));

    // Sends the guess; the answer is whether anything was accepted.
    using Ask = std::function<void(const std::string& guess, std::function<void(bool)> answered)>;
    const auto account = [&](std::string user, PVSystemID on) -> Ask {
        return [&daemon, user, on](const std::string& guess, std::function<void(bool)> answered) {
            daemon.send<&PortavoDaemonProtocol::validatePassword>(
                guess, user, on, [answered](bool valid, bool token) { answered(valid || token); });
        };
    };
    const auto disk = [&](PVSystemID on) -> Ask {
        return [&daemon, on](const std::string& guess, std::function<void(bool)> answered) {
            daemon.send<&PortavoDaemonProtocol::validateFDEPassword>(guess, on, answered);
        };
    };
    const std::string accountFailed = "portavod: <Security> Password validation failed for user";
    const std::string diskFailed = "portavod: <Security> Disk password validation failed on";
    const struct {
        const char* name;
        std::string password;
        Ask ask;
        std::string line;
    } failures[] = {
        {"wrong password", password + "x", account("anna", system), accountFailed + " anna on "},
        {"nobody of that name", password, account("nobody", system), accountFailed + " nobody on "},
        {"unknown system", password, account("anna", {}), accountFailed + " anna on no system"},
        {"a disk that is not encrypted", password, disk(system),
         fmt::format("{} {}", diskFailed, system->description())},
        {"unknown disk", password, disk({}), diskFailed + " no system"},
    };
    for (const auto& tested : failures) {
        SCOPED_TRACE(tested.name);
        const LogCapture log;
        Event replied;
        Guarded<std::optional<bool>> accepted;
        tested.ask(tested.password, [&](bool answer) {
            accepted.set(answer);
            replied.set();
        });
        ASSERT_TRUE(eventually([&] { return log.contains(tested.line); })) << log.text();
        // The clock also runs by itself, so the rest of the delay soon passes anyway: nothing
        // must have come just short of it, and the answer must come once it is over.
        constexpr Seconds rest = 300ms;
        Clock::advance(PVDQPCClientConnection::failedPasswordDelay - rest);
        EXPECT_FALSE(replied.waitFor(100ms));
        Clock::advance(rest);
        ASSERT_TRUE(replied.waitFor(20s));
        EXPECT_EQ(accepted.get(), false);
        EXPECT_FALSE(log.contains(tested.password)) << log.text();
    }
}

} // namespace
} // namespace portavo::test
