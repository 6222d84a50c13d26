// A daemon is killed while it writes the accounts, and the next one finishes the request. It must
// end with the accounts that a run left alone ends with.

#include "accounts/PVUser.h"
#include "engine/PVMigrateEngine.h"
#include "engine/PVMigrationStepFactory.h"
#include "engine/manager/PVManager.h"
#include "engine/request/PVMigrationRequest.h"
#include "platform/base/ScopeGuard.h"
#include "platform/base/Uuid.h"
#include "platform/base/values/PropertyList.h"
#include "platform/directory/Schema.h"
#include "platform/disks/DLManager.h"
#include "platform/system/root/SystemRoot.h"
#include "sources/PVLongTermIdentifier.h"
#include "sources/PVSystem_Daemon.h"
#include "support/RecordingListener.h"
#include "support/SampleComputers.h"
#include "support/Testing.h"

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace portavo::test {
namespace {

using namespace ::testing;
namespace fs = std::filesystem;
namespace attribute = directory::attribute;

/// Where the parent leaves the request for the first daemon, on the new computer.
constexpr std::string_view requestFile = "/private/var/db/accounts-request";

std::string readHostFile(const fs::path& file) {
    std::ifstream stream(file);
    std::stringstream contents;
    contents << stream.rdbuf();
    return contents.str();
}

/// The accounts and groups of a computer, by record, without the UUIDs that a run makes afresh,
/// and the folders beside the homes.
std::map<std::string, std::string> accountsOf(const HostPath& root) {
    std::map<std::string, std::string> accounts;
    const fs::path node = fs::path(root.bytes) / std::string(directory::nodeFolder).substr(1);
    for (const char* type : {"users", "groups"}) {
        for (const auto& item : fs::directory_iterator(node / type)) {
            // What a kill leaves of a record that was being written is no record.
            if (item.path().extension() != ".plist")
                continue;
            auto record = must(plist::parse(readHostFile(item.path())));
            Dictionary fields = record.dictionary();
            for (const char* fresh : {attribute::generatedUID, attribute::groupMembers})
                fields.erase(fresh);
            accounts[fmt::format("{}/{}", type, item.path().filename().string())] =
                must(plist::serialize(Value(std::move(fields))));
        }
    }
    // The homes, and the archived ones.
    std::string homes;
    const fs::path users = fs::path(root.bytes) / "Users";
    for (const fs::path& folder : {users, users / "Deleted Users"}) {
        if (!fs::is_directory(folder))
            continue;
        for (const auto& item : fs::directory_iterator(folder))
            homes += fs::relative(item.path(), root.bytes).string() + "\n";
    }
    accounts["folders"] = homes;
    return accounts;
}

class KilledAccountsRun : public TestWithParam<std::string> {
protected:
    // Each daemon before the last is this same test, run again as a child up to its ASSERT_EXIT.
    // It finds the computers through the environment.
    void SetUp() override {
        if (const char* root = std::getenv("FIRST_DAEMON_ROOT")) {
            m_parentsRoot.emplace(must(SystemRoot::open(HostPath(root))));
            DLManager::shared()->watch(HostPath(std::getenv("FIRST_DAEMON_SOURCE")));
            target = HostPath(std::getenv("ACCOUNTS_TARGET"));
            undisturbed = HostPath(std::getenv("ACCOUNTS_UNDISTURBED"));
            return;
        }
        computers.emplace();
        // The target also has a ben of its own, whom the incoming ben replaces, keeping his home.
        must(computers->newBuilder().addAccount({"ben", "Ben Berg", 502, false}));
        putFile("/Users/ben/Documents/Own.txt", "the new computer's ben", 0644, {502, 20});
        computers->newSystem()->invalidateCachedData();

        const auto source = computers->oldSystem();
        auto request = PVMigrationRequest::create();
        // A request of its own: the cancel watchdog that an earlier test's end armed knows its
        // request by the UUID, and would end the process during this test's cancel.
        request->uuid.set(uuid::generate());
        request->sourceSystemLongTermIdentifier.set(PVLongTermIdentifier::of(
            PVSystemClass::DLDiskBased, computers->oldComputer().volumeUUID));
        request->copiesUsers.set(true);
        request->copiesHomeDirectories.set(true);
        request->addUserToTransfer(*source->getUser("anna"));
        const auto ben = source->getUser("ben");
        ben->setAllowOverwriteOfConflictedShortName(true);
        ben->setShouldOverwriteConflictedShortName(true);
        ben->setShouldPreserveConflictedHomeDirectory(true);
        request->addUserToTransfer(*ben);
        must(archive::write(Path(requestFile), request->encode(), 0600));

        // The same computer once more, for a run that nothing disturbs.
        target = computers->newHostPath();
        undisturbed = computers->outside().path() / "undisturbed";
        fs::copy(target.bytes, undisturbed.bytes,
                 fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        ::setenv("FIRST_DAEMON_SOURCE", computers->oldHostPath().bytes.c_str(), 1);
        ::setenv("ACCOUNTS_TARGET", target.bytes.c_str(), 1);
        ::setenv("ACCOUNTS_UNDISTURBED", undisturbed.bytes.c_str(), 1);
    }

    /// The last daemon's run waits for a restart, which would keep the next test's request out.
    void TearDown() override { returnEngineToIdle(); }

    static PVManager& manager() { return PVManager::sharedManager(); }

    void startDaemon() {
        PVMigrationStepFactory::replace(PVMigrationStepFactory::createDefault());
        manager().engine()->addDelegate(listener);
    }

    /// Runs the request until it ends, or the fault point kills the process first.
    [[noreturn]] void firstDaemon() {
        startDaemon();
        const auto request = must(PVMigrationRequest::decode(
            must(archive::read(Path(requestFile), PVMigrationRequest::archiveClasses()))));
        manager().submitMigrationRequest(*request);
        const bool ended = eventually([&] { return !listener->completions.get().empty(); }, 120s);
        std::_Exit(ended ? runEnded : 1);
    }

    /// A run that nothing disturbs, to its end.
    void undisturbedRun() {
        ::setenv("FIRST_DAEMON_ROOT", undisturbed.bytes.c_str(), 1);
        // Also when the child fails: the next test of this process would take itself for one.
        const ScopeGuard unset([] { ::unsetenv("FIRST_DAEMON_ROOT"); });
        ASSERT_EXIT(firstDaemon(), ExitedWithCode(runEnded), "");
    }

    /// A run on the target that the fault point ends.
    void killedRun(const std::string& faultPoint) {
        ::setenv("FIRST_DAEMON_ROOT", target.bytes.c_str(), 1);
        ::setenv("PORTAVO_FAULT_POINT", faultPoint.c_str(), 1);
        const ScopeGuard unset([] {
            ::unsetenv("PORTAVO_FAULT_POINT");
            ::unsetenv("FIRST_DAEMON_ROOT");
        });
        ASSERT_EXIT(firstDaemon(), KilledBySignal(SIGKILL), "");
    }

    static constexpr int runEnded = 3;

    std::optional<SampleComputers> computers;
    HostPath target;
    HostPath undisturbed;
    const std::shared_ptr<RecordingListener> listener = std::make_shared<RecordingListener>();

private:
    std::optional<SystemRoot> m_parentsRoot;
};

TEST_P(KilledAccountsRun, EndsWithTheAccountsOfAnUndisturbedRun) {
    undisturbedRun();
    killedRun(GetParam());

    startDaemon();
    manager().scanRequestQueue();
    ASSERT_TRUE(eventually([&] { return !listener->completions.get().empty(); }, 120s));
    EXPECT_EQ(listener->completions.get().front().to, PVRequestState::AwaitingShove);

    EXPECT_EQ(accountsOf(target), accountsOf(undisturbed));
    EXPECT_EQ(contentsOf("/Users/Deleted Users/ben/Documents/Own.txt"), "the new computer's ben");
}

/// Before each write of a record and each save of the request, in the order of a run: the
/// accounts step has about the first seven writes and the saves from the fifth to the tenth, and
/// the groups step most of the others.
std::vector<std::string> faultPoints() {
    std::vector<std::string> points;
    for (int write = 1; write <= 12; ++write)
        points.push_back(fmt::format("directory.write#{}", write));
    for (int save = 1; save <= 12; ++save)
        points.push_back(fmt::format("request.save#{}", save));
    return points;
}

INSTANTIATE_TEST_SUITE_P(AccountsRun, KilledAccountsRun, ValuesIn(faultPoints()),
                         [](const auto& info) {
                             std::string name = info.param;
                             std::ranges::replace(name, '.', '_');
                             std::ranges::replace(name, '#', '_');
                             return name;
                         });

} // namespace
} // namespace portavo::test
