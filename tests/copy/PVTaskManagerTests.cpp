/*
 * Runs small shell scripts through LaunchTaskSync and checks what counts as success and how a tool
 * that takes too long is ended. The tools are launched by a /usr/sbin path but found in the
 * scratch root's "/tools", which the fixture registers first.
 */
#include "copy/PVTaskManager.h"

#include "platform/system/Installation.h"
#include "support/ScratchRoot.h"
#include "support/Testing.h"

namespace portavo::test {
namespace {

class ToolRunner : public testing::Test {
protected:
    ToolRunner() {
        must(files::createFolder("/tools"));
        installation::setExtraToolFolder(m_root.hostPath() / "tools");
    }

    static void installTool(const std::string& script) {
        putFile("/tools/tool", "#!/bin/sh\n" + script, 0755);
    }

    ScratchRoot m_root;
};

TEST_F(ToolRunner, OnlyAnExitStatusOfZeroIsSuccess) {
    // No tool is installed yet: one that cannot start counts as a failure too.
    EXPECT_FALSE(LaunchTaskSync("/usr/sbin/tool"));
    installTool(R"(echo "$2" > beside; exit "$1")");
    EXPECT_FALSE(LaunchTaskSync("/usr/sbin/tool", {"2"}));
    EXPECT_TRUE(LaunchTaskSync("/usr/sbin/tool", {"0", "two words"}));
    // The relative name lands beside the tool, so it runs in its own folder, and the argument with
    // a space arrives whole.
    EXPECT_EQ(contentsOf("/tools/beside"), "two words\n");
}

TEST_F(ToolRunner, AToolPastItsLimitIsAskedToEndAndNotKilled) {
    installTool("trap 'touch tidied; exit 0' TERM; touch started; while :; do sleep 0.02; done");
    // Waits for "started", by which time the trap is set, then keeps moving the clock on by 900
    // seconds until the thread is told to stop.
    const std::jthread clock([](std::stop_token stop) {
        eventually([] { return files::exists("/tools/started"); });
        eventually([&] {
            Clock::advance(900s);
            return stop.stop_requested();
        });
    });

    EXPECT_FALSE(LaunchTaskSync("/usr/sbin/tool"));
    // A killed shell could not run its trap, so this file proves that the tool was asked to end.
    EXPECT_TRUE(eventually([] { return files::exists("/tools/tidied"); }));
}

} // namespace
} // namespace portavo::test
