#include "platform/system/processes/Process.h"
#include "platform/base/Format.h"
#include "platform/directory/InstallerUser.h"
#include "platform/security/SystemKeychain.h"
#include "platform/system/root/SystemRoot.h"
#include "support/ScratchRoot.h"
#include "support/Testing.h"

#include <sys/resource.h>

#include <atomic>
#include <csignal>
#include <thread>

namespace portavo {
namespace {

using test::must;

Process::Launch script(std::string text) {
    return {.program = HostPath("/bin/sh"), .arguments = {"-c", std::move(text), "sh"}};
}

TEST(Process, GetsItsArgumentsInputEnvironmentAndUserAsGiven) {
    environment::set("CHANGED", "in the table");
    std::string output;
    auto launch = script(R"sh(echo "$1|$CHANGED|$OWN|$(id -u):$(id -G)|$(wc -c)"; exit 3)sh");
    launch.arguments.emplace_back("$(no shell); *");
    launch.environment = {{"OWN", "own"}};
    launch.input = std::string(1 << 20, 'x');
    launch.runAs = files::Owner{501, 20};
    launch.onOutput = [&](std::string_view bytes) { output += bytes; };
    EXPECT_EQ(must(Process::run(launch)).status, 3);
    EXPECT_EQ(output, "$(no shell); *|in the table|own|501:20|1048576\n");
}

TEST(Process, AMissingToolATimeLimitAndASignalEachShow) {
    const test::ScratchRoot root;
    EXPECT_TRUE(Process::run({HostPath("/no/such/program")}).error().isPosix(ENOENT));
    EXPECT_TRUE(Process::tool("/bin/sh").error().isPosix(ENOENT))
        << "The host's tools are not ours";
    EXPECT_TRUE(Process::run(script("exec sleep 1000"), 20ms).error().is(PlatformError::TimedOut));
    const auto exit = must(Process::run(script("kill -TERM $$")));
    EXPECT_TRUE(exit.bySignal && exit.status == SIGTERM);
}

TEST(Process, AChildGetsItsParentDeathSignalWhenTheThreadThatStartedItEnds) {
    auto launch = script("exec sleep 1000");
    launch.parentDeathSignal = SIGTERM;
    std::optional<Process> child;
    std::thread([&] { child.emplace(must(Process::start(launch))); }).join();
    const auto exit = child->waitFor(10s);
    ASSERT_TRUE(exit);
    EXPECT_TRUE(exit->bySignal && exit->status == SIGTERM);
}

TEST(Process, TellsTheMostMemoryThatItOrAChildItWaitedForHeld) {
    // A child starts as a copy of this process and holds what this one holds until it has started
    // its program, but never more than this process has held at its most.
    rusage own{};
    ASSERT_EQ(::getrusage(RUSAGE_SELF, &own), 0);
    const auto small = must(Process::run(script("true"))).peakMemoryKiB;
    EXPECT_GT(small, 0U);
    EXPECT_LE(small, static_cast<std::uint64_t>(own.ru_maxrss) + (1U << 10));
    // The grandchild holds 64 MB in a variable; the child only waits for it.
    const auto exit =
        must(Process::run(script(R"sh(sh -c 'x=$(head -c 64000000 /dev/zero | tr "\0" x)')sh")));
    EXPECT_TRUE(exit.succeeded());
    EXPECT_GT(exit.peakMemoryKiB, 64'000'000U / 1024);
}

TEST(SystemRoot, IsOnlyASystemThatNobodyElseHolds) {
    const test::ScratchRoot root;
    EXPECT_THAT(SystemRoot::open(HostPath("/")).error().message(),
                ::testing::HasSubstr("Linux host"));
    EXPECT_FALSE(SystemRoot::open(root.hostPath()));

    test::putFile("/System/Library/Basework/SystemVersion.plist");
    must(files::createFolders("/private/var/db/dslocal"));
    SystemRoot first = must(SystemRoot::open(root.hostPath()));
    ASSERT_OK(first.lock());
    EXPECT_TRUE(must(SystemRoot::open(root.hostPath())).lock().error().isPosix(EWOULDBLOCK));
}

// First-start setup runs the window as an account of its own, which must learn whether the
// installer's user is there: it may reach that file by its name, but list nothing of the
// platform's state and read none of its secrets.
TEST(SystemRoot, LetsAnotherUserFindTheInstallersUserButReadNothingOfItsState) {
    const test::ScratchRoot root;
    test::putFile("/System/Library/Basework/SystemVersion.plist");
    must(files::createFolders("/private/var/db/dslocal"));
    // As an administrator may impose the secret of the PC agents.
    must(files::createFolders("/private/var/db/platform/managed/"));
    must(files::write("/private/var/db/platform/managed/com.quinvo.portavo.plist", "secret"));
    SystemRoot opened = must(SystemRoot::open(root.hostPath()));
    ASSERT_OK(opened.lock());
    must(directory::installerUser::create("installer secret"));
    must(SystemKeychain::shared()->storePassword("image secret", "disk-1", "Backups"));

    const auto succeedsAsAnotherUser = [&](std::string command) {
        auto launch = script(std::move(command));
        launch.arguments.push_back((root.hostPath() / "private/var/db/platform").bytes);
        launch.runAs = files::Owner{501, 20};
        launch.onOutput = launch.onErrorOutput = [](std::string_view) {};
        return must(Process::run(launch)).succeeded();
    };
    EXPECT_TRUE(succeedsAsAnotherUser(R"(test -e "$1/installer-user")"));
    EXPECT_FALSE(succeedsAsAnotherUser(R"(ls "$1")"));
    for (const std::string_view secret : {"installer-user", "keychain.plist", "keychain.key",
                                          "lock/root", "managed/com.quinvo.portavo.plist"})
        EXPECT_FALSE(succeedsAsAnotherUser(fmt::format(R"(cat "$1/{}")", secret))) << secret;
}

// A client asks whether the root is held while a daemon may be taking it: the question must never
// be what keeps that daemon from it.
TEST(SystemRoot, AskingWhetherItIsHeldNeverKeepsAHolderFromIt) {
    const test::ScratchRoot root;
    test::putFile("/System/Library/Basework/SystemVersion.plist");
    must(files::createFolders("/private/var/db/dslocal"));
    EXPECT_FALSE(SystemRoot::isLocked());
    std::atomic<bool> done = false;
    std::atomic<int> seenHeld = 0;
    std::thread asking([&] {
        while (!done)
            seenHeld += SystemRoot::isLocked() ? 1 : 0;
    });
    int refused = 0;
    for (int attempt = 0; attempt < 2000; ++attempt) {
        SystemRoot holder = must(SystemRoot::open(root.hostPath()));
        refused += holder.lock() ? 0 : 1;
    }
    done = true;
    asking.join();
    EXPECT_EQ(refused, 0);
    EXPECT_GT(seenHeld, 0);
    EXPECT_FALSE(SystemRoot::isLocked());
}

} // namespace
} // namespace portavo
