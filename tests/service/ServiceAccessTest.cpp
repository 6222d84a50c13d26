#include "accounts/PVUser_Daemon.h"
#include "platform/security/Entitlements.h"
#include "service/DaemonServices.h"
#include "service/protocol/PortavoDaemonProtocol.h"
#include "sources/PVSystem_Daemon.h"

#include <filesystem>

namespace portavo::test {
namespace {

using ServiceAccess = DaemonServices;

// Real processes of other users: each service lets in exactly the callers that it allows.
TEST_F(ServiceAccess, EachServiceAdmitsExactlyItsCallers) {
    // The probe as another user must reach the root's sockets.
    std::filesystem::permissions(computers.outside().path().bytes,
                                 std::filesystem::perms::owner_all |
                                     std::filesystem::perms::group_exec |
                                     std::filesystem::perms::others_exec);
    ASSERT_OK(entitlements::set(probeProgram(), kPVDaemonConnectionEntitlementName, Value(true)));
    const files::Owner nora{501, 20};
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
        const Probe asNora = probe(tested.service, nora);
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
    std::filesystem::permissions(computers.outside().path().bytes,
                                 std::filesystem::perms::owner_all |
                                     std::filesystem::perms::group_exec |
                                     std::filesystem::perms::others_exec);
    ASSERT_OK(entitlements::set(probeProgram(), kPVDaemonConnectionEntitlementName, Value(true)));
    must(computers.newBuilder().addAccount({"olle", "Olle Berg", 502, false}));
    const auto system = PVSystem_Daemon::systemWithPath("/");
    const auto nora = std::dynamic_pointer_cast<PVUser_Daemon>(system->getUserWithID(501));
    const auto olle = std::dynamic_pointer_cast<PVUser_Daemon>(system->getUserWithID(502));
    ASSERT_TRUE(nora && olle);
    ASSERT_TRUE(nora->markUserAsMigrated() && olle->markUserAsMigrated());

    const Probe asNora = probe("RDUtils", files::Owner{501, 20});
    EXPECT_EQ(asNora.exit.status, 0) << asNora.output;
    EXPECT_TRUE(asNora.output.contains("not marked")) << asNora.output;
    const auto fresh = PVSystem_Daemon::systemWithPath("/");
    EXPECT_FALSE(std::dynamic_pointer_cast<PVUser_Daemon>(fresh->getUserWithID(501))
                     ->isUserMarkedAsMigrated());
    EXPECT_TRUE(std::dynamic_pointer_cast<PVUser_Daemon>(fresh->getUserWithID(502))
                    ->isUserMarkedAsMigrated());
}

} // namespace
} // namespace portavo::test
