// A whole migration from a computer whose volume is encrypted: portavo-drive unlocks it with its
// administrator's password, as a person would in the assistant's prompt, and carries everything
// over through the restart.

#include "platform/system/Installation.h"
#include "platform/system/processes/Process.h"
#include "rig/sample/Computers.h"
#include "rig/sample/EncryptedMedia.h"
#include "support/DiskImages.h"
#include "support/TemporaryFolder.h"
#include "support/Testing.h"

#include <filesystem>
#include <fstream>

namespace portavo::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The space before the path ties the match to the start of a field after the first, which is the
// device. "/dev/loop0 /run/portavo/x ext4" matches, whereas a device path that merely begins the
// line does not.
bool hasVolumeMounted() {
    std::ifstream mounts("/proc/self/mounts");
    for (std::string line; std::getline(mounts, line);)
        if (line.contains(" /run/portavo/"))
            return true;
    return false;
}

TEST(EncryptedVolumeMigration, EverythingArrivesOnceTheVolumeIsUnlockedAndNothingStaysAttached) {
    const TemporaryFolder folder;
    const HostPath image = folder.path() / "old.img";
    // Filled by the callback below while the image is being made. It lives out here because the
    // account's password is needed after the callback has returned.
    std::optional<sample::Computer> old;
    must(sample::makeEncryptedVolumeImage(
        image, [&](const HostPath& root) -> Result<sample::UnlockUsers> {
            // A failure to make the computer leaves the callback here as its Result, which is why
            // the lambda spells out its return type.
            old = TRY(sample::makeOldComputer(root));
            // Anna's account password doubles as the one that unlocks the volume.
            return sample::UnlockUsers{{"anna", old->account("anna").password}};
        }));
    must(sample::makeNewComputer(folder.path() / "new"));
    const HostPath newRoot = folder.path() / "new";
    const std::string password = old->account("anna").password;

    std::string output;
    const auto append = [&output](std::string_view bytes) { output.append(bytes); };
    // Standard input carries the password twice, a line for the unlocking and a line for Anna's
    // account. As both are the same, the order in which they are asked for does not matter.
    const Process::Exit exit =
        must(Process::run({.program = installation::program("portavo-drive"),
                           .arguments = {"--root", newRoot.bytes, "--volume", image.bytes,
                                         "--unlock", "--password", "anna", "--limit", "140"},
                           .input = password + "\n" + password + "\n",
                           .onOutput = append,
                           .onErrorOutput = append},
                          170s));
    ASSERT_TRUE(exit.succeeded()) << output;
    EXPECT_THAT(output, HasSubstr("Unlocking"));
    EXPECT_THAT(output, HasSubstr("The migration is done"));
    // Both output streams end up in this one string, so a password echoed by a prompt or quoted in
    // an error message would be caught too.
    EXPECT_THAT(output, Not(HasSubstr(password)));
    for (const char* home : {"Users/anna", "Users/ben", "Users/nora"})
        EXPECT_TRUE(std::filesystem::is_directory((newRoot / home).bytes)) << home;
    EXPECT_TRUE(std::filesystem::exists((newRoot / "Users/anna/Library").bytes));
    EXPECT_FALSE(std::filesystem::is_empty((newRoot / "Library/Portavo/History").bytes));

    // The daemons have gone, and the volume with them.
    EXPECT_TRUE(eventually([&] { return !isOnLoopDevice(image) && !hasVolumeMounted(); }));
}

} // namespace
} // namespace portavo::test
