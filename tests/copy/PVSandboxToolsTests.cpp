/*
 * Drives the static functions that prepare a sandbox folder, shove its contents into a target
 * system and clean it up, and checks the error record that a failed shove gives. Each test lays
 * out files under its own scratch root, which plays the part of "/", makes the call and then looks
 * at what is left on both sides: the target and the sandbox. A shove that succeeds uses the
 * sandbox up, while one that fails must leave the unmoved items in it.
 */
#include "copy/PVSandboxTools.h"

#include "engine/report/PVUsageTracing.h"
#include "platform/base/Exception.h"
#include "platform/files/Shove.h"
#include "platform/packages/Bundle.h"
#include "support/ScratchRoot.h"
#include "support/Testing.h"

namespace portavo::test {
namespace {

using testing::IsEmpty;

class Sandbox : public testing::Test {
protected:
    // Checks the domain and code without stopping the test, then gives the summary text. An entry
    // that is no string comes back as "", so the caller's comparison fails instead of throwing.
    static std::string summaryOf(const Error& error) {
        EXPECT_TRUE(error.is(PVSandboxToolsErrorDomain, 101));
        return lookUp(error.userInfo(), PVUsageTracerErrorString).asString().value_or("");
    }

    ScratchRoot m_root;
    // Declared after m_root, so the scratch root is in place before the path is asked for.
    const Path m_sandbox = PVSandboxTools::sandboxPath();
};

TEST_F(Sandbox, PreparingWipesAnEarlierSandboxButNeverTheRoot) {
    putFile(m_sandbox / "stale");
    putFile("/Users/anna/letter");

    EXPECT_TRUE(PVSandboxTools::prepareSandboxForSystem("/"));
    EXPECT_THAT(must(files::list(m_sandbox)), IsEmpty());

    // A target that is not there gives false and must not be created on the way.
    EXPECT_FALSE(PVSandboxTools::prepareSandboxForSystem("/Volumes/Gone/"));
    EXPECT_FALSE(files::exists("/Volumes/Gone"));
    // "/a/../.." goes down one folder and up two, so it names nothing inside the target. Such
    // paths throw instead of returning false, and the letter checked below shows that nothing was
    // deleted first.
    EXPECT_THROW(PVSandboxTools::cleanupSandboxForSystem("/Users/", "/a/../.."), Exception);
    EXPECT_THROW(PVSandboxTools::prepareSandboxForSystem("/Users/", "/"), Exception);
    EXPECT_TRUE(files::exists("/Users/anna/letter"));
}

TEST_F(Sandbox, FoldersMergeButBundlesAreReplacedWhole) {
    // Group 80 is set here so that the check below can tell a merged folder, which keeps its
    // owner, from one that was replaced.
    must(files::createFolder("/Applications", 0775, files::Owner{0, 80}));
    putFile("/Applications/Notes.txt", "kept");
    putFile("/Applications/A.app/Contents/old");
    putFile("/Applications/System.app/Contents/code", "the target's");
    putFile(m_sandbox / "Applications/A.app/Contents/new");
    must(packages::Bundle::create(m_sandbox / "Applications/A.app/Contents/Inner.app", {}, true));
    must(packages::Bundle::create(m_sandbox / "Applications/System.app", {}, true));
    putFile(m_sandbox / "Applications/System.app/Contents/code", "the source's");

    ASSERT_OK(PVSandboxTools::shoveSandboxAtPath("/"));

    // "old" is gone because A.app is replaced, not merged. Inner.app is created with the same
    // arguments as System.app, yet it arrives as part of the bundle around it.
    EXPECT_THAT(must(files::list("/Applications/A.app/Contents")),
                testing::ElementsAre("Inner.app", "new"));
    EXPECT_EQ(contentsOf("/Applications/System.app/Contents/code"), "the target's");
    EXPECT_EQ(contentsOf("/Applications/Notes.txt"), "kept");
    EXPECT_EQ(must(files::status("/Applications")).owner.group, 80);
    EXPECT_FALSE(files::exists(m_sandbox));
}

TEST_F(Sandbox, AStagedBundleReplacesItsDestinationUnlessItIsThePlatforms) {
    putFile("/Applications/A.app/old");
    putFile("/Staged/A.app/new");
    ASSERT_OK(PVSandboxTools::shoveSandboxAtPath("/", "/Staged/A.app/", "/Applications/A.app/"));
    EXPECT_THAT(must(files::list("/Applications/A.app")), testing::ElementsAre("new"));

    must(packages::Bundle::create("/Staged/A.app", {}, true));
    // Staged as such a bundle, A.app is refused, and the copy from the first shove has to survive
    // the refusal.
    EXPECT_FALSE(PVSandboxTools::shoveSandboxAtPath("/", "/Staged/A.app/", "/Applications/A.app/"));
    EXPECT_THAT(must(files::list("/Applications/A.app")), testing::ElementsAre("new"));
}

TEST_F(Sandbox, AFailedShoveKeepsWhatItCouldNotMove) {
    const Result<void> missing = PVSandboxTools::shoveSandboxAtPath("/");
    ASSERT_FALSE(missing);
    EXPECT_EQ(summaryOf(missing.error()), "Sandbox does not exist");

    putFile("/Library/item/precious");
    putFile(m_sandbox / "Library/item", "a file where a full folder is");
    const Result<void> blocked = PVSandboxTools::shoveSandboxAtPath("/");
    ASSERT_FALSE(blocked);
    // The prefix alone is compared, so the test does not depend on which error number the system
    // gives for the blocked move.
    EXPECT_THAT(summaryOf(blocked.error()), testing::StartsWith("Shoving sandbox failed ("));
    EXPECT_TRUE(files::exists(m_sandbox / "Library/item"));
    EXPECT_TRUE(files::exists("/Library/item/precious"));
}

TEST_F(Sandbox, TheFailureRecordDescribesEachFailure) {
    // With no failures to describe, the number passed in still appears in the brackets, and a
    // fixed sentence takes the place of the details.
    const Error bare = PVSandboxTools::retreiveErrorFromShoveFailures({}, 5);
    EXPECT_EQ(summaryOf(bare),
              "Shoving sandbox failed (5). Shove reported failure without details");
    EXPECT_FALSE(bare.userInfo().contains("FullErrorKey"));

    const Error detailed = Error::posix(39)
                               .with(files::Shove::sourcePathKey, "/a")
                               .with(files::Shove::failedCallKey, "rename")
                               .with(files::Shove::lineNumberKey, 12);
    const Error full =
        PVSandboxTools::retreiveErrorFromShoveFailures({detailed, Error::posix(5)}, 39);
    // The text after the number is the line number of the first failure, 12.
    EXPECT_EQ(summaryOf(full), "Shoving sandbox failed (39). 12");
    // Failures are numbered from 1. The second carries none of the shove's keys, so its entry
    // stays empty and its number 5 is not shown.
    EXPECT_EQ(lookUp(full.userInfo(), "FullErrorKey").asString(),
              "Error description: [1 -  ShoveErrNo: 39 | ShoveFailedCall: rename | "
              "ShoveFailedLineNo: 12 |] [2 - ]");
}

} // namespace
} // namespace portavo::test
