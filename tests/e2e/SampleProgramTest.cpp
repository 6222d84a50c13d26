#include "platform/base/PropertyList.h"
#include "platform/directory/Password.h"
#include "platform/system/Installation.h"
#include "platform/system/Process.h"
#include "support/TemporaryFolder.h"
#include "support/Testing.h"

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

SampleRun runSample(std::string_view kind, const HostPath& folder) {
    SampleRun run;
    run.exit =
        must(Process::run({.program = installation::program("portavo-sample"),
                           .arguments = {std::string(kind), folder.bytes},
                           .onOutput = [&](std::string_view bytes) { run.output += bytes; },
                           .onErrorOutput = [&](std::string_view bytes) { run.errors += bytes; }},
                          120s));
    return run;
}

/// The accounts that the program says it made, with the passwords that it printed.
std::map<std::string, std::string> printedPasswords(const std::string& output) {
    static const std::regex line(R"(  (\w+) \((\d+), (administrator|standard)\) password: (\S+))");
    std::map<std::string, std::string> passwords;
    for (std::sregex_iterator match(output.begin(), output.end(), line), end; match != end; ++match)
        passwords[fmt::format("{} {} {}", (*match)[1].str(), (*match)[2].str(),
                              (*match)[3].str())] = (*match)[4];
    return passwords;
}

std::string passwordHash(const HostPath& folder, std::string_view shortName) {
    std::ifstream file(fmt::format("{}/private/var/db/dslocal/nodes/Default/users/{}.plist",
                                   folder.bytes, shortName));
    std::stringstream xml;
    xml << file.rdbuf();
    return must(plist::parse(xml.str()))["dsAttrTypeNative:PasswordHash"].strings().at(0);
}

TEST(SampleProgram, PrintsPasswordsThatOpenItsAccountsAndRefusesAFullFolder) {
    const test::TemporaryFolder folder;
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
            const std::string shortName = account.substr(0, account.find(' '));
            EXPECT_TRUE(directory::passwordMatches(password, passwordHash(computer, shortName)))
                << account;
        }
        EXPECT_EQ(accounts, expected) << made.output;

        const SampleRun again = runSample(kind, computer);
        EXPECT_EQ(again.exit.status, 1);
        EXPECT_THAT(again.errors, ::testing::HasSubstr("is not empty"));
    }
}

TEST(SampleProgram, MakesAPCWithItsAgentsProfile) {
    const test::TemporaryFolder folder;
    const HostPath pc = folder.path() / "pc";
    const SampleRun made = runSample("pc", pc);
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

} // namespace
} // namespace portavo
