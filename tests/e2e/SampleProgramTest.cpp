/*
 * Runs the portavo-sample program as a real child process and checks both what it prints and what
 * it leaves on disk. Each test makes a temporary folder, has the program fill a path below it,
 * then reads the result back through the platform's own plist, password and key slot code.
 * Passwords are not fixed in advance for the computers and the encrypted volume: they are parsed
 * from the program's output and tried against the stored hashes or key slots, so the printed text
 * and the disk must agree. Several tests then run the program again on the same path, which has to
 * end with status 1.
 */
#include "platform/base/values/PropertyList.h"
#include "platform/directory/Password.h"
#include "platform/disks/KeySlots.h"
#include "platform/system/Installation.h"
#include "platform/system/processes/Process.h"
#include "support/TemporaryFolder.h"
#include "support/Testing.h"

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

namespace portavo {
namespace {

using test::must;

struct SampleRun {
    Process::Exit exit;
    std::string output;
    std::string errors;
};

// Arguments go out as kind, then options, then the folder last, so an image run with a password
// becomes "image --password secret <folder>". The exit is returned unchecked, because some callers
// expect a refusal.
SampleRun runSample(std::string_view kind, const HostPath& folder,
                    std::vector<std::string> options = {}) {
    SampleRun run;
    std::vector<std::string> arguments{std::string(kind)};
    arguments.insert(arguments.end(), options.begin(), options.end());
    arguments.push_back(folder.bytes);
    run.exit =
        must(Process::run({.program = installation::program("portavo-sample"),
                           .arguments = std::move(arguments),
                           .onOutput = [&](std::string_view bytes) { run.output += bytes; },
                           .onErrorOutput = [&](std::string_view bytes) { run.errors += bytes; }},
                          120s));
    return run;
}

/// The accounts that the program says it made, with the passwords that it printed.
std::map<std::string, std::string> printedPasswords(const std::string& output) {
    // The line "  anna (501, administrator) password: x1" gives the key "anna 501 administrator"
    // and the value "x1". The two leading spaces are part of the pattern, so a change to the
    // program's output format has to be made here too.
    static const std::regex line(R"(  (\w+) \((\d+), (administrator|standard)\) password: (\S+))");
    std::map<std::string, std::string> passwords;
    for (std::sregex_iterator match(output.begin(), output.end(), line), end; match != end; ++match)
        passwords[fmt::format("{} {} {}", (*match)[1].str(), (*match)[2].str(),
                              (*match)[3].str())] = (*match)[4];
    return passwords;
}

// The folder acts as the root of the made computer, and the hash is the first string in the user
// record's list.
std::string passwordHash(const HostPath& folder, std::string_view shortName) {
    std::ifstream file(fmt::format("{}/private/var/db/dslocal/nodes/Default/users/{}.plist",
                                   folder.bytes, shortName));
    std::stringstream xml;
    xml << file.rdbuf();
    return must(plist::parse(xml.str()))["dsAttrTypeNative:PasswordHash"].strings().at(0);
}

TEST(SampleProgram, PrintsPasswordsThatOpenItsAccountsAndRefusesAFullFolder) {
    const test::TemporaryFolder folder;
    // Expected accounts are listed in ascending order, because they are compared with keys taken
    // from a sorted map.
    for (const auto& [kind, expected] :
         {std::pair("old", std::vector<std::string>{"anna 501 administrator", "ben 502 standard"}),
          {"new", {"nora 501 administrator"}}}) {
        const HostPath computer = folder.path() / kind;
        const SampleRun made = runSample(kind, computer);
        EXPECT_TRUE(made.exit.succeeded()) << made.errors;
        const auto passwords = printedPasswords(made.output);
        std::vector<std::string> accounts;
        for (const auto& [account, password] : passwords) {
            accounts.push_back(account);
            // Cuts the key at its first space: "ben 502 standard" gives "ben", which names the
            // user's plist.
            const std::string shortName = account.substr(0, account.find(' '));
            EXPECT_TRUE(directory::passwordMatches(password, passwordHash(computer, shortName)))
                << account;
        }
        // This also catches output in which no account line was recognised, when the loop above
        // would have checked nothing.
        EXPECT_EQ(accounts, expected) << made.output;

        // The first run has filled this folder, so the same command must now be refused.
        const SampleRun again = runSample(kind, computer);
        EXPECT_EQ(again.exit.status, 1);
        EXPECT_THAT(again.errors, ::testing::HasSubstr("is not empty"));
    }
}

TEST(SampleProgram, MakesAPCWithItsAgentsProfile) {
    const test::TemporaryFolder folder;
    const HostPath pc = folder.path() / "pc";
    const SampleRun made = runSample("pc", pc);
    // Stops here on failure, since the checks below read files that only a finished run provides.
    ASSERT_TRUE(made.exit.succeeded()) << made.errors;
    EXPECT_THAT(made.output, ::testing::HasSubstr("José (José Núñez, standard)"));
    std::ifstream file(pc.bytes + "/profile.plist");
    std::stringstream xml;
    xml << file.rdbuf();
    const Value profile = must(plist::parse(xml.str()));
    ASSERT_EQ(profile["users"].array().size(), 2U);
    EXPECT_EQ(profile["components"].array().at(1)["type"].asString(), "OtherDisk");
    EXPECT_TRUE(std::ifstream(pc.bytes + "/D/Projects/Garden/Plan.txt").good());
    EXPECT_EQ(runSample("pc", pc).exit.status, 1);
}

TEST(SampleProgram, MakesAnEncryptedVolumeThatItsAdministratorUnlocksAndBackupImages) {
    const test::TemporaryFolder folder;
    const HostPath image = folder.path() / "vault.img";
    const SampleRun encrypted = runSample("encrypted", image);
    ASSERT_TRUE(encrypted.exit.succeeded()) << encrypted.errors;
    // The lookup throws when the key is absent, so the account's name, number and role must all
    // match.
    const std::string anna = printedPasswords(encrypted.output).at("anna 501 administrator");
    // The key slots are readable without mounting: debugfs takes them out of the image.
    const HostPath slots = folder.path() / "slots";
    ASSERT_TRUE(
        must(Process::run({.program = HostPath("/sbin/debugfs"),
                           .arguments = {"-R", fmt::format("dump /.volume.keys {}", slots.bytes),
                                         image.bytes},
                           .onOutput = [](std::string_view) {},
                           .onErrorOutput = [](std::string_view) {}}))
            .succeeded());
    const KeySlots keys = must(KeySlots::open(slots));
    EXPECT_EQ(keys.users(), std::set<std::string>{"anna"});
    // The variable anna holds the printed password, whereas the "anna" above is the slot's user
    // name.
    EXPECT_TRUE(keys.validatePassword(anna));

    const HostPath images = folder.folder("images");
    const SampleRun locked = runSample("image", images, {"--password", "secret"});
    ASSERT_TRUE(locked.exit.succeeded()) << locked.errors;
    const HostPath bundle = images / "Old Computer.backupbundle";
    EXPECT_TRUE(must(KeySlots::open(bundle / "image.keys")).validatePassword("secret"));
    EXPECT_TRUE(std::filesystem::exists((bundle / "com.quinvo.Backlore.MachineID.plist").bytes));

    const HostPath plainFolder = folder.folder("plain");
    const SampleRun plain = runSample("image", plainFolder);
    ASSERT_TRUE(plain.exit.succeeded()) << plain.errors;
    // Without a password option the bundle must carry no key file, in contrast to the locked one
    // above.
    EXPECT_FALSE(
        std::filesystem::exists((plainFolder / "Old Computer.backupbundle/image.keys").bytes));
    EXPECT_EQ(runSample("image", plainFolder).exit.status, 1) << "the bundle is there already";
}

} // namespace
} // namespace portavo
