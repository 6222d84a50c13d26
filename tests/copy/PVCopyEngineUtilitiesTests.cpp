#include "copy/PVCopyEngineUtilities.h"

#include "support/ScratchRoot.h"
#include "support/Testing.h"

namespace portavo::test {
namespace {

std::string ownerAndMode(const Path& folder) {
    const files::Status status = must(files::status(folder));
    return fmt::format("{}:{} {:o}", status.owner.user, status.owner.group, status.mode);
}

TEST(CopyUtilities, MissingParentsAreModelledOnTheSourcesFromTheEnd) {
    const ScratchRoot root;
    must(files::createFolder("/model", 0711, files::Owner{7, 8}));
    must(files::createFolder("/model/inner", 0700, files::Owner{501, 20}));
    must(files::createFolder("/target", 0750));

    PVCopyEngineUtilities::ensureParentPathExists("/target/a/b/c/", "/model/inner/absent/");

    EXPECT_EQ(ownerAndMode("/target"), "0:0 750");
    EXPECT_EQ(ownerAndMode("/target/a"), "7:8 711");
    EXPECT_EQ(ownerAndMode("/target/a/b"), "501:20 700");
    EXPECT_EQ(ownerAndMode("/target/a/b/c"), "0:0 775");
}

} // namespace
} // namespace portavo::test
