// A migration from a Windows PC: its agent (portavo-pcagent) serves a sample PC from a network
// namespace of its own, and the new computer's daemon finds it, pairs by the agents' secret and
// migrates its users, their files, the PC's other disk and a managed custom path, all driven by
// portavo-drive through the restart.

#include "platform/base/Format.h"
#include "platform/base/Guarded.h"
#include "platform/base/text/Text.h"
#include "platform/base/values/PropertyList.h"
#include "platform/system/Installation.h"
#include "platform/system/processes/Process.h"
#include "rig/sample/Computers.h"
#include "rig/sample/PC.h"
#include "support/DriveRuns.h"
#include "support/PCAgent.h"
#include "support/TemporaryFolder.h"
#include "support/Testing.h"

#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace portavo::test {
namespace {

using ::testing::HasSubstr;

constexpr std::string_view secret = "the-agents-secret";

void writePropertyList(const HostPath& file, const Value& contents) {
    std::filesystem::create_directories(std::filesystem::path(file.bytes).parent_path());
    std::ofstream(file.bytes) << must(plist::serialize(contents));
    ::chmod(file.bytes.c_str(), 0644);
}

Value readPropertyList(const HostPath& file) {
    std::ifstream stream(file.bytes);
    std::stringstream xml;
    xml << stream.rdbuf();
    return plist::parse(xml.str()).value_or(Value());
}

/// The test agent, on a link of this test's own.
class ServingPC : public PCAgent {
public:
    explicit ServingPC(const HostPath& pc, std::vector<std::string> extra = {})
        : PCAgent(
              pc,
              {.secret = secret, .link = "pvx0", .subnet = "10.85.0.", .extra = std::move(extra)}) {
    }
};

class PCMigration : public ::testing::Test {
protected:
    PCMigration() {
        pc = must(sample::makePC(folder.path() / "pc"));
        must(sample::makeNewComputer(newRoot));
        // The secret that this computer shares with the agents, and the custom paths that an
        // administrator imposes, one of which the PC lacks.
        writePropertyList(newRoot / "Library/Preferences/com.quinvo.portavo.plist",
                          Dictionary{{"WindowsAgentSessionSecret", std::string(secret)}});
        const Dictionary missingPath{{"SourcePath", "C:\\Archive"}, {"TargetPath", "/Archive"}};
        writePropertyList(
            newRoot / "private/var/db/platform/managed/com.quinvo.portavo.plist",
            Dictionary{{"CustomBehavior",
                        Array{Dictionary{{"Context", "Windows"},
                                         {"Paths", Array{pc.customPath, missingPath}}}}}});
    }

    /// The whole migration, with the restart, as portavo-drive runs it.
    Process drive(std::shared_ptr<Guarded<std::string>> output,
                  const std::string& from = "Anna's PC") {
        const auto append = [output](std::string_view bytes) {
            output->with([&](std::string& text) { text.append(bytes); });
        };
        return must(Process::start(
            {.program = installation::program("portavo-drive"),
             .arguments = {"--root", newRoot.bytes, "--from", from, "--limit", "270"},
             .onOutput = append,
             .onErrorOutput = append}));
    }

    Value userRecord(std::string_view shortName) const {
        return readPropertyList(
            newRoot /
            fmt::format("private/var/db/dslocal/nodes/Default/users/{}.plist", shortName));
    }

    /// The accounts made from the PC, by the PC's SID.
    std::map<std::string, std::string> migratedAccounts() const {
        std::map<std::string, std::string> accounts;
        for (const auto& entry : std::filesystem::directory_iterator(
                 (newRoot / "private/var/db/dslocal/nodes/Default/users").bytes)) {
            const Value record = readPropertyList(HostPath(entry.path().string()));
            const auto sid = record["dsAttrTypeNative:XMigrationSID"].strings();
            if (!sid.empty())
                accounts[sid.front()] = entry.path().stem().string();
        }
        return accounts;
    }

    /// `told` is what the migration said, which a file that did not arrive must be named in.
    void expectEverythingArrived(std::optional<std::string> told = std::nullopt) {
        const auto accounts = migratedAccounts();
        ASSERT_EQ(accounts.size(), 2U) << "an account is missing or was made twice";
        const std::string anna = accounts.at(pc.users[0].sid);
        const std::string jose = accounts.at(pc.users[1].sid);
        EXPECT_EQ(anna, "anna");
        EXPECT_EQ(jose, "jose");
        // Administrator rights came along.
        EXPECT_THAT(
            readPropertyList(newRoot / "private/var/db/dslocal/nodes/Default/groups/admin.plist")
                ["dsAttrTypeStandard:GroupMembership"]
                    .strings(),
            ::testing::Contains("anna"));
        EXPECT_EQ(userRecord(jose)["dsAttrTypeStandard:RealName"].strings(),
                  std::vector<std::string>{"José Núñez"});

        const HostPath pcDisk = folder.path() / "pc";
        const std::pair<std::string, std::string> files[] = {
            {"C/Users/anna/Documents/Letter.txt", "Users/anna/Documents/Letter.txt"},
            {"C/Users/anna/Documents/Recipes/Smörgåstårta.txt",
             "Users/anna/Documents/Recipes/Smörgåstårta.txt"},
            {"C/Users/anna/Pictures/Holiday/Beach.jpg", "Users/anna/Pictures/Holiday/Beach.jpg"},
            {"C/Users/anna/Music/Song.mp3", "Users/anna/Music/Song.mp3"},
            {"C/Users/José/Documents/Notas.txt", "Users/jose/Documents/Notas.txt"},
            {"C/Users/José/Desktop/Lista.txt", "Users/jose/Desktop/Lista.txt"},
            {"C/Users/anna/AppData/Roaming/Sketchpad/Brushes.db",
             "Users/anna/Library/Application Support/Sketchpad/Brushes.db"},
            {"C/Users/José/AppData/Roaming/Sketchpad/Brushes.db",
             "Users/jose/Library/Application Support/Sketchpad/Brushes.db"},
            {"C/Users/Public/Shopping list.txt",
             "Users/Shared/Shared Files From PC.localized/Shopping list.txt"},
            {"D/Projects/Garden/Plan.txt",
             "Users/Shared/Files From Data.localized/Projects/Garden/Plan.txt"},
        };
        // Every missing file is told, so that a loss shows whether a whole folder went.
        for (const auto& [from, to] : files) {
            const std::filesystem::path arrived = (newRoot / to).bytes;
            EXPECT_TRUE(std::filesystem::exists(arrived))
                << to
                << (told && !saysMoreThanTheMissingPath(*told) ? " was lost with no word of it"
                                                               : "");
            if (!std::filesystem::exists(arrived))
                continue;
            EXPECT_EQ(std::filesystem::file_size(arrived),
                      std::filesystem::file_size((pcDisk / from).bytes))
                << to;
        }
        // Each home and what is in it belongs to its account.
        for (const std::string& account : {anna, jose}) {
            const auto uid =
                std::stoul(userRecord(account)["dsAttrTypeStandard:UniqueID"].strings().at(0));
            struct stat status{};
            for (const auto& entry : std::filesystem::recursive_directory_iterator(
                     (newRoot / ("Users/" + account)).bytes)) {
                // The home template's markers of a folder's display name are root's on every
                // account of this computer.
                if (entry.path().filename() == ".localized")
                    continue;
                ASSERT_EQ(::lstat(entry.path().c_str(), &status), 0);
                EXPECT_EQ(status.st_uid, uid) << entry.path();
            }
        }
    }

    /// Whether the migration told of a failure other than that of the custom path that the PC
    /// lacks.
    static bool saysMoreThanTheMissingPath(const std::string& told) {
        std::istringstream lines(told);
        for (std::string line; std::getline(lines, line);) {
            if ((line.contains("warning:") || line.contains("error:")) &&
                !line.contains("“/Archive” could not be transferred."))
                return true;
        }
        return false;
    }

    /// What the request held of the PC's own components, as the drive `told`, what the agent
    /// was asked and how the daemon's copies went, for a run that lost something.
    std::string whatWasCopied(const PCAgent& agent, const std::string& told) const {
        std::string request;
        std::istringstream lines(told);
        for (std::string line; std::getline(lines, line);) {
            if (line.starts_with("Request from the PC's components:"))
                request += line + "\n";
        }
        std::ifstream log((newRoot / "private/var/log/portavo.log").bytes);
        std::string copies;
        for (std::string line; std::getline(log, line);) {
            if (line.contains("component copy rock") || line.contains("WindowsCopyAction") ||
                line.contains("Engine Pause") || line.contains("Restarting") ||
                line.contains("Shov") || line.contains("Not writing"))
                copies += line + "\n";
        }
        return "-- the request:\n" + request + "-- agent:\n" + agent.output() +
               "\n-- the daemon's copies:\n" + copies;
    }

    TemporaryFolder folder;
    HostPath newRoot = folder.path() / "new";
    sample::PC pc;
};

TEST_F(PCMigration, BringsTheUsersTheirFilesTheOtherDiskAndTheCustomPath) {
    ServingPC agent(folder.path() / "pc");
    ASSERT_TRUE(eventually([&] { return agent.output().contains("serving"); }, 60s))
        << agent.output();
    auto output = std::make_shared<Guarded<std::string>>();
    Process run = drive(output);
    const auto exit = run.waitFor(300s);
    ASSERT_TRUE(exit && exit->succeeded()) << output->get() << "\n-- agent:\n" << agent.output();
    EXPECT_THAT(output->get(), HasSubstr("The migration is done"));
    // The path that the PC lacks is reported, and the rest arrived all the same.
    EXPECT_THAT(output->get(), HasSubstr("warning: “/Archive” could not be transferred."));
    EXPECT_FALSE(std::filesystem::exists((newRoot / "Archive").bytes));
    EXPECT_THAT(agent.output(), HasSubstr("message { started = 1; }"));
    expectEverythingArrived();
    if (HasFailure())
        ADD_FAILURE() << whatWasCopied(agent, output->get());
    EXPECT_TRUE(std::filesystem::exists((newRoot / "private/var/db/.MigratedFromWindows").bytes));

    // The PC's cloud and wireless passwords reached no file, the log and the request's history
    // among them; only the keychain holds the wireless one.
    const std::filesystem::path keychain = (newRoot / "private/var/db/platform/keychain").bytes;
    int read = 0;
    for (auto entry = std::filesystem::recursive_directory_iterator(newRoot.bytes);
         entry != std::filesystem::recursive_directory_iterator(); ++entry) {
        if (entry->path() == keychain) {
            entry.disable_recursion_pending();
            continue;
        }
        if (!entry->is_regular_file() || entry->is_symlink())
            continue;
        std::ifstream file(entry->path(), std::ios::binary);
        const std::string contents{std::istreambuf_iterator<char>(file), {}};
        EXPECT_FALSE(contents.contains("cloud-secret-42")) << entry->path();
        EXPECT_FALSE(contents.contains("tomato-wifi-2024")) << entry->path();
        ++read;
    }
    EXPECT_GT(read, 0);
    std::ifstream log((newRoot / "private/var/log/portavo.log").bytes);
    const std::string logged{std::istreambuf_iterator<char>(log), {}};
    EXPECT_THAT(logged, HasSubstr("System Profile:"));
}

TEST_F(PCMigration, ALinkCutInMidCopyAndRestoredMakesNoAccountTwice) {
    // Slow enough that the cut comes while Anna's pictures are on their way.
    ServingPC agent(folder.path() / "pc", {"--pace", "300"});
    ASSERT_TRUE(eventually([&] { return agent.output().contains("serving"); }, 60s))
        << agent.output();
    auto output = std::make_shared<Guarded<std::string>>();
    Process run = drive(output);
    ASSERT_TRUE(eventually([&] { return agent.output().contains("copy 2\n"); }, 120s))
        << output->get() << "\n-- agent:\n"
        << agent.output();
    agent.cut();
    // Long enough for this computer to take the link as lost.
    std::this_thread::sleep_for(20s);
    agent.restore();
    const auto exit = run.waitFor(300s);
    ASSERT_TRUE(exit && exit->succeeded()) << output->get() << "\n-- agent:\n" << agent.output();
    // The pictures were asked for again once the PC was back.
    const std::string said = agent.output();
    EXPECT_NE(said.find("copy 2\n"), said.rfind("copy 2\n")) << said;
    expectEverythingArrived();
    if (HasFailure())
        ADD_FAILURE() << whatWasCopied(agent, output->get());
}

// The whole run, the drive and its daemon, is killed while the homes are copied, and the next
// client starts at once. A request from a PC cannot be resumed, so it is discarded; it takes back
// the accounts and homes that it made and what it staged, and the next one makes each PC user's
// account once, under their own name, with their files.
TEST_F(PCMigration, ARunKilledWhileTheHomesAreCopiedMakesNoAccountTwice) {
    const std::vector<std::string> ownAccounts = accountsOf(newRoot);
    // Slow enough that the kill comes while Anna's pictures are on their way.
    PCAgent agent(folder.path() / "pc", {.secret = secret,
                                         .link = "pvp0",
                                         .subnet = "10.73.0.",
                                         .name = "Killed PC",
                                         .extra = {"--pace", "300"}});
    ASSERT_TRUE(eventually([&] { return agent.output().contains("serving"); }, 60s))
        << agent.output();
    auto output = std::make_shared<Guarded<std::string>>();
    Process first = drive(output, "Killed PC");
    ASSERT_TRUE(eventually([&] { return agent.output().contains("copy 2\n"); }, 120s))
        << output->get() << "\n-- agent:\n"
        << agent.output();
    ASSERT_TRUE(killProcessesNaming(newRoot));
    ASSERT_TRUE(first.waitFor(scaled(30s)));
    // It had made the accounts, and staged some of the files.
    ASSERT_NE(accountsOf(newRoot), ownAccounts);
    ASSERT_FALSE(stagedOn(newRoot).empty());

    auto said = std::make_shared<Guarded<std::string>>();
    Process next = drive(said, "Killed PC");
    const auto exit = next.waitFor(300s);
    ASSERT_TRUE(exit && exit->succeeded()) << output->get() << "\nThe next client said:\n"
                                           << said->get() << "\n-- agent:\n"
                                           << agent.output();
    std::vector<std::string> expected = ownAccounts;
    expected.insert(expected.end(), {"anna", "jose"});
    std::ranges::sort(expected);
    EXPECT_EQ(accountsOf(newRoot), expected);
    expectEverythingArrived(said->get());
    EXPECT_EQ(archivedRequests(newRoot), 1U);
    EXPECT_THAT(stagedOn(newRoot), ::testing::IsEmpty());
    if (HasFailure())
        ADD_FAILURE() << whatWasCopied(agent, said->get());
}

/// The moments of a migration from the sample PC at which the sweep cuts the link, as the agent
/// labels its events (rig/pcagent/PCAgent.h): every message of each copy, in the order the steps
/// ask for them (Anna's documents, pictures, music and settings, José's documents and desktop,
/// the shared files, the other disk, then the custom path for Anna and José), and the messages
/// that begin and end the migration.
std::vector<std::string> cutMoments() {
    std::vector<std::string> moments{"message started"};
    // Each copy's batches of entries and its halved messages of contents, by the sample PC.
    const std::vector<std::pair<int, int>> copies{{3, 0}, {2, 1}, {1, 1}, {0, 0}, {1, 0},
                                                  {1, 0}, {1, 0}, {3, 0}, {1, 0}, {1, 0}};
    for (std::size_t index = 0; index < copies.size(); ++index) {
        const std::string copy = fmt::format("copy {}", index + 1);
        moments.push_back(copy);
        for (int batch = 1; batch <= copies[index].first; ++batch)
            moments.push_back(fmt::format("{} entries {}", copy, batch));
        for (int data = 1; data <= copies[index].second; ++data)
            moments.push_back(fmt::format("{} data {} half", copy, data));
        moments.push_back(copy + " answer");
        moments.push_back(copy + " answered");
    }
    moments.push_back("message finished");
    return moments;
}

/// Where the link is cut: at the PC's end, which this computer notices only by the silence, or at
/// this computer's, which also makes the PC's advertisement go. A blip is a cut at this
/// computer's end that is over before the link counts as lost.
enum class End { PC, Target, TargetBlip };

struct Cut {
    /// Moments of cutMoments(), each cut in turn.
    std::vector<std::string> at;
    End end = End::PC;
};

/// Each moment cut at either end and blipped; a few moments whose copy, sent again, is cut once
/// more; and a run that cuts nothing and checks that the list of moments is whole.
std::vector<Cut> cuts() {
    std::vector<Cut> all{{.at = {}}};
    for (const End end : {End::PC, End::Target, End::TargetBlip})
        for (std::string& moment : cutMoments())
            all.push_back({.at = {std::move(moment)}, .end = end});
    // A copy sent again counts as the next one.
    const std::vector<std::vector<std::string>> twice{
        {"copy 1 entries 2", "copy 2 entries 1"},
        {"copy 2 data 1 half", "copy 3 data 1 half"},
        {"copy 1 answered", "copy 2"},
        {"copy 7 entries 1", "copy 8 answer"},
        {"copy 7 answer", "copy 8 answered"},
    };
    for (const auto& moments : twice)
        all.push_back({.at = moments, .end = End::Target});
    return all;
}

/// One migration for each cut of cuts(), whatever the moment: every file arrives once the PC is
/// back, or the migration tells of it, and no account is made twice.
class PCLinkCut : public PCMigration, public ::testing::WithParamInterface<Cut> {
protected:
    /// Apart from every other instance's, as they run at once.
    std::size_t number() const {
        const std::vector<Cut> all = cuts();
        return static_cast<std::size_t>(std::ranges::find_if(all,
                                                             [&](const Cut& cut) {
                                                                 return cut.at == GetParam().at &&
                                                                        cut.end == GetParam().end;
                                                             }) -
                                        all.begin());
    }
};

TEST_P(PCLinkCut, LosesNoFileAndMakesNoAccountTwice) {
    const Cut& cut = GetParam();
    const std::string name = fmt::format("Cut PC {}", number());
    const std::string link = fmt::format("pvq{}", number());
    std::vector<std::string> options{"--cut-link", link + "b"};
    // "none" is no moment: the agent tells its events and cuts nothing.
    for (const std::string& moment : cut.at.empty() ? std::vector<std::string>{"none"} : cut.at)
        options.insert(options.end(), {"--cut-at", moment});
    if (cut.end == End::PC)
        options.insert(options.end(), {"--cut-for", "15000"});
    else
        options.insert(options.end(), {"--cut-by-target", "yes"});
    PCAgent agent(folder.path() / "pc", {.secret = secret,
                                         .link = link,
                                         .subnet = fmt::format("10.90.{}.", number()),
                                         .name = name,
                                         .extra = std::move(options)});
    ASSERT_TRUE(eventually([&] { return agent.output().contains("serving"); }, 60s))
        << agent.output();
    auto output = std::make_shared<Guarded<std::string>>();
    Process run = drive(output, name);
    if (cut.end != End::PC) {
        for (const std::string& moment : cut.at) {
            // The agent waits at the moment until its link has gone.
            ASSERT_TRUE(eventually([&] { return agent.said("cut at " + moment + "\n"); }, 120s))
                << output->get() << "\n-- agent:\n"
                << agent.output();
            agent.cut();
            // Longer than the silence after which the link counts as lost, or well within it.
            std::this_thread::sleep_for(cut.end == End::Target ? 15s : 3s);
            agent.restore();
        }
    }
    const auto exit = run.waitFor(300s);
    ASSERT_TRUE(exit && exit->succeeded()) << output->get() << "\n-- agent:\n" << agent.output();
    EXPECT_THAT(output->get(), HasSubstr("The migration is done"));
    EXPECT_THAT(output->get(), HasSubstr("warning: “/Archive” could not be transferred."));
    const std::string said = agent.output();
    if (cut.at.empty()) {
        // Each moment that the agent went through is cut at, and each that is cut at came.
        std::vector<std::string> events;
        std::istringstream lines(said);
        for (std::string line; std::getline(lines, line);) {
            if (line.starts_with("event ") && !line.starts_with("event path info"))
                events.push_back(line.substr(6));
        }
        EXPECT_THAT(events, ::testing::UnorderedElementsAreArray(cutMoments()));
    }
    for (const std::string& moment : cut.at)
        EXPECT_THAT(said, HasSubstr("cut at " + moment + "\n"));
    expectEverythingArrived(output->get());
    if (HasFailure())
        ADD_FAILURE() << whatWasCopied(agent, output->get());
}

std::string nameOfCut(const ::testing::TestParamInfo<Cut>& info) {
    if (info.param.at.empty())
        return "none";
    const std::string_view end = info.param.end == End::PC       ? "there"
                                 : info.param.end == End::Target ? "here"
                                                                 : "blip";
    std::string name = fmt::format("{}_{}", end, text::join(info.param.at, "_then_"));
    std::ranges::replace(name, ' ', '_');
    return name;
}

INSTANTIATE_TEST_SUITE_P(EveryMoment, PCLinkCut, ::testing::ValuesIn(cuts()), nameOfCut);

} // namespace
} // namespace portavo::test
