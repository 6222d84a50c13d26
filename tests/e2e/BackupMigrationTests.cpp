// A whole migration from an older dated backup on a backup disk, driven by portavo-drive with its
// daemons, its restart and its client processes, all real.

#include "platform/system/Installation.h"
#include "platform/system/processes/Process.h"
#include "rig/sample/Backups.h"
#include "support/TemporaryFolder.h"
#include "support/Testing.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>

namespace portavo::test {
namespace {

using ::testing::HasSubstr;
namespace fs = std::filesystem;

/// Everything a migration could change about each item below a host folder.
std::map<std::string, std::string> stateOf(const fs::path& top) {
    // Keys are paths relative to the top, so two listings of the same folder compare directly, and
    // an added or removed item shows up as a key that only one of them has. The top folder itself
    // gets no entry.
    std::map<std::string, std::string> state;
    for (const auto& entry : fs::recursive_directory_iterator(top)) {
        struct stat status{};
        // A link is described by its own mode, owner and time. Following it would report its
        // destination instead, and would fail on a link that leads nowhere.
        if (::lstat(entry.path().c_str(), &status) != 0)
            throw std::runtime_error("cannot look at " + entry.path().string());
        std::string contents;
        // Other kinds keep an empty string: a folder has no bytes to read, and opening a pipe
        // could block.
        if (S_ISREG(status.st_mode)) {
            std::ifstream file(entry.path(), std::ios::binary);
            contents.assign(std::istreambuf_iterator<char>(file), {});
        }
        // The mode is octal and includes the file type, so a plain file with permissions 0644
        // starts with "100644" and a folder with 0755 with "40755". The access time is left out
        // because reading the contents above may itself move it.
        state[fs::relative(entry.path(), top)] = fmt::format(
            "{:o} {}:{} {}.{} {}", status.st_mode, status.st_uid, status.st_gid,
            status.st_mtim.tv_sec, status.st_mtim.tv_nsec, std::hash<std::string>()(contents));
    }
    return state;
}

// Matches the folder's path anywhere in a line, so a mount at the folder itself counts as well as
// one further down.
bool mountsBelow(const HostPath& folder) {
    std::ifstream mounts("/proc/self/mountinfo");
    for (std::string line; std::getline(mounts, line);)
        if (line.contains(folder.bytes))
            return true;
    return false;
}

TEST(BackupMigration, FromAnOlderBackupOnABackupDiskWithoutChangingTheBackup) {
    const TemporaryFolder folder;
    const HostPath backupDisk = folder.path() / "backup";
    const HostPath newRoot = folder.path() / "new";
    const auto disk = must(sample::makeBackupDisk(backupDisk));
    must(sample::makeNewComputer(newRoot));
    // Taken once the sample disk is complete and before the drive starts, so any later difference
    // arose during the run.
    const auto before = stateOf(backupDisk.bytes);

    std::string output;
    const auto append = [&output](std::string_view bytes) { output.append(bytes); };
    // The password goes in through standard input, ended by a newline, while the arguments only
    // name the account.
    const Process::Exit exit = must(Process::run(
        {.program = installation::program("portavo-drive"),
         .arguments = {"--root", newRoot.bytes, "--volume", backupDisk.bytes, "--snapshot",
                       "2026-12-06", "--password", "anna", "--limit", "120"},
         .input = disk.computer.account("anna").password + "\n",
         .onOutput = append,
         .onErrorOutput = append},
        150s));
    ASSERT_TRUE(exit.succeeded()) << output;
    EXPECT_THAT(output, HasSubstr("Asking for the backup of 2026-12-06T09:30:00Z"));
    EXPECT_THAT(output, HasSubstr("The migration is done"));

    // What only the oldest backup holds has arrived, with the rest of the computer.
    std::ifstream plan((newRoot / "Users/anna" / sample::onlyInOldestBackup).bytes);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(plan), {}), "Dig the pond first.\n");
    for (const char* item :
         {"Users/ben/Documents/Letter.txt", "Applications/Ledger.app", "Projects/Garden/Plan.txt"})
        EXPECT_TRUE(fs::exists((newRoot / item).bytes)) << item;
    // is_empty throws if the folder is missing, so this demands that the history exists and also
    // holds something.
    EXPECT_FALSE(fs::is_empty((newRoot / "Library/Portavo/History").bytes));

    EXPECT_EQ(stateOf(backupDisk.bytes), before);
    EXPECT_FALSE(mountsBelow(folder.path()));
}

} // namespace
} // namespace portavo::test
