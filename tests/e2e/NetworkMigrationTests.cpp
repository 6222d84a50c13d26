// A migration from another computer over the network: the old computer's daemon serves its
// system from a network namespace of its own, and the new computer's daemon finds it, pairs and
// migrates, both driven by portavo-drive.

#include "platform/base/Format.h"
#include "platform/base/Guarded.h"
#include "platform/base/text/Text.h"
#include "platform/base/values/PropertyList.h"
#include "platform/system/Installation.h"
#include "platform/system/processes/Process.h"
#include "rig/sample/Computers.h"
#include "support/DriveRuns.h"
#include "support/NamespacedProgram.h"
#include "support/TemporaryFolder.h"
#include "support/Testing.h"

#include <csignal>
#include <filesystem>
#include <fstream>

namespace portavo::test {
namespace {

using ::testing::HasSubstr;

/// portavo-drive --serve in a network namespace of its own, joined to the test's by a veth pair
/// of its own: tests that serve at once give each computer a name, a link and a subnet apart.
class ServingComputer : public NamespacedProgram {
public:
    explicit ServingComputer(const HostPath& root, std::string link = "pvm0",
                             const std::string& subnet = "10.79.0.")
        : NamespacedProgram("portavo-drive", {"--root", root.bytes, "--serve"}, std::move(link),
                            subnet) {}
};

/// Gives the sample computer in the root another name on the network.
void rename(const HostPath& root, const std::string& name) {
    const std::filesystem::path file =
        (root / "Library/Preferences/SystemConfiguration/preferences.plist").bytes;
    std::ifstream stream(file);
    Value preferences = must(plist::parse(std::string(std::istreambuf_iterator<char>(stream), {})));
    Dictionary system = preferences["System"]["System"].dictionary();
    system["ComputerName"] = name;
    Dictionary network = preferences["System"]["Network"].dictionary();
    network["HostNames"] = Dictionary{{"LocalHostName", text::replaceAll(name, " ", "-")}};
    Dictionary top = preferences.dictionary();
    top["System"] = Dictionary{{"System", std::move(system)}, {"Network", std::move(network)}};
    std::ofstream(file) << must(plist::serialize(Value(std::move(top))));
}

TEST(NetworkMigration, FromAComputerThatServesItsSystemOverTheNetwork) {
    const TemporaryFolder folder;
    const auto old = must(sample::makeOldComputer(folder.path() / "old"));
    must(sample::makeNewComputer(folder.path() / "new"));
    const HostPath newRoot = folder.path() / "new";
    // The old computer's own state, beside the network key and the peers that serving keeps
    // there, which no migration takes.
    const std::filesystem::path platform = (folder.path() / "old/private/var/db/platform").bytes;
    std::filesystem::create_directories(platform / "Authorizations");
    std::ofstream(platform / "Authorizations/withheld-right") << "only the old computer's";

    ServingComputer computer(folder.path() / "old");
    ASSERT_TRUE(eventually([&] { return computer.output().contains("Serving"); }, 60s))
        << computer.output();
    const std::filesystem::path key = platform / "keychain/identity.der";
    ASSERT_TRUE(std::filesystem::exists(key));
    // A second name of the right in Anna's home, which a copy of it would take along but for the
    // withholding. (The key gets none: the server writes it anew once it trusts the peer, and a
    // name made before that then names a file of the home's own.)
    const std::filesystem::path from = (folder.path() / "old/Users/anna").bytes;
    std::filesystem::create_hard_link(platform / "Authorizations/withheld-right", from / "right");

    std::string output;
    const auto append = [&output](std::string_view bytes) { output.append(bytes); };
    const auto exit =
        must(Process::run({.program = installation::program("portavo-drive"),
                           .arguments = {"--root", newRoot.bytes, "--from", "Old Computer",
                                         "--password", "anna", "--limit", "210"},
                           .input = old.account("anna").password + "\n",
                           .onOutput = append,
                           .onErrorOutput = append},
                          240s));
    ASSERT_TRUE(exit.succeeded()) << output << "\n-- serving:\n" << computer.output();
    EXPECT_THAT(output, HasSubstr("Connecting to \"Old Computer\""));
    EXPECT_THAT(computer.output(), HasSubstr("Confirming the code"));
    EXPECT_THAT(output, HasSubstr("The migration is done"));
    for (const char* home : {"Users/anna", "Users/ben", "Users/nora"})
        EXPECT_TRUE(std::filesystem::is_directory((newRoot / home).bytes)) << home;
    // Anna's files arrived, each with its contents.
    const std::filesystem::path to = (newRoot / "Users/anna").bytes;
    int compared = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(from)) {
        if (!entry.is_regular_file() || entry.is_symlink() || entry.path() == from / "right")
            continue;
        const auto relative = std::filesystem::relative(entry.path(), from);
        ASSERT_TRUE(std::filesystem::exists(to / relative)) << relative;
        EXPECT_EQ(std::filesystem::file_size(to / relative), entry.file_size()) << relative;
        ++compared;
    }
    EXPECT_GT(compared, 0);

    // Nothing of the old computer's own state arrived, by any name: not its network key, the
    // peers it trusts, nor the right, though Anna's home holds the right as well.
    const auto contentsOf = [](const std::filesystem::path& file) {
        std::ifstream stream(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(stream), {});
    };
    std::vector<std::string> withheld{contentsOf(platform / "Authorizations/withheld-right")};
    for (const auto& entry : std::filesystem::directory_iterator(platform / "keychain"))
        withheld.push_back(contentsOf(entry.path()));
    for (const auto& entry : std::filesystem::recursive_directory_iterator(newRoot.bytes)) {
        if (!entry.is_regular_file() || entry.is_symlink())
            continue;
        for (const std::string& contents : withheld) {
            if (entry.file_size() == contents.size()) {
                EXPECT_NE(contentsOf(entry.path()), contents) << entry.path();
            }
        }
    }
}

/// The whole run, the drive and its daemon, is killed where the fault point holds the daemon,
/// and the next client starts at once. A request from the network cannot be resumed, so it is
/// discarded; it takes back the accounts that it wrote and what it staged, and the next one must
/// bring each person once, under their own name, with their home and files.
void expectNoOneMadeTwiceAfterAKillAt(const std::string& point, const std::string& link,
                                      const std::string& subnet, bool staged) {
    const TemporaryFolder folder;
    const HostPath oldRoot = folder.path() / "old";
    const HostPath newRoot = folder.path() / "new";
    const auto old = must(sample::makeOldComputer(oldRoot));
    must(sample::makeNewComputer(newRoot));
    rename(oldRoot, "Killed Computer");
    const std::vector<std::string> ownAccounts = accountsOf(newRoot);
    ServingComputer computer(oldRoot, link, subnet);
    ASSERT_TRUE(eventually([&] { return computer.output().contains("Serving"); }, 60s))
        << computer.output();

    const std::vector<std::string> migration{"--root",          newRoot.bytes, "--from",
                                             "Killed Computer", "--password",  "anna"};
    const std::string password = old.account("anna").password + "\n";
    const auto output = std::make_shared<Guarded<std::string>>();
    const auto append = [output](std::string_view bytes) {
        output->with([&](std::string& text) { text.append(bytes); });
    };
    const Process first = must(
        Process::start({.program = installation::program("portavo-drive"),
                        .arguments = migration,
                        .environment = {{"PORTAVO_FAULT_POINT", "portavod:" + point + "=hold"}},
                        .input = password,
                        .onOutput = append,
                        .onErrorOutput = append}));
    ASSERT_TRUE(eventually([&] { return output->get().contains("portavod: held at"); }, 120s))
        << output->get();
    ASSERT_TRUE(killProcessesNaming(newRoot));
    ASSERT_TRUE(first.waitFor(scaled(30s)));
    // It had written accounts, and staged some of the homes if it was as far.
    ASSERT_NE(accountsOf(newRoot), ownAccounts);
    ASSERT_EQ(stagedOn(newRoot).empty(), !staged);

    std::vector<std::string> arguments = migration;
    arguments.insert(arguments.end(), {"--limit", "210"});
    std::string said;
    const auto next =
        must(Process::run({.program = installation::program("portavo-drive"),
                           .arguments = arguments,
                           .input = password,
                           .onOutput = [&](std::string_view bytes) { said += bytes; },
                           .onErrorOutput = [&](std::string_view bytes) { said += bytes; }},
                          240s));
    said = output->get() + "\nThe next client said:\n" + said;
    ASSERT_TRUE(next.succeeded()) << said << "\n-- serving:\n" << computer.output();
    std::vector<std::string> expected = ownAccounts;
    expected.insert(expected.end(), {"anna", "ben"});
    std::ranges::sort(expected);
    EXPECT_EQ(accountsOf(newRoot), expected) << said;
    for (const char* home : {"Users/anna", "Users/ben"})
        EXPECT_TRUE(std::filesystem::is_directory((newRoot / home).bytes)) << home << said;
    EXPECT_THAT(filesNotBrought(oldRoot, newRoot), ::testing::IsEmpty()) << said;
    EXPECT_EQ(archivedRequests(newRoot), 1U) << said;
    EXPECT_THAT(stagedOn(newRoot), ::testing::IsEmpty()) << said;
}

// Held after the first item is staged, while the others are still on their way.
TEST(NetworkMigration, ARunKilledWhileTheHomesAreCopiedMakesNoOneTwice) {
    expectNoOneMadeTwiceAfterAKillAt("engine.copyCompleted#1", "pvn0", "10.74.0.", true);
}

// Held once the first account's record is written, before the run has recorded that it wrote it.
TEST(NetworkMigration, ARunKilledAsItWritesAnAccountMakesNoOneTwice) {
    expectNoOneMadeTwiceAfterAKillAt("accounts.recordWritten#1", "pvq0", "10.72.0.", false);
}

} // namespace
} // namespace portavo::test
