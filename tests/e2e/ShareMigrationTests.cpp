// Whole migrations from an encrypted backup image on a file server's share, driven by portavo-drive
// with its daemons, its restart and its client processes, all real; the server is a Samba of the
// test's own.

#include "networking/NetworkNamespaces.h"
#include "networking/PVNNetworkMigrationBrowser.h"
#include "networking/PVNVaultboxBrowser.h"
#include "platform/system/Installation.h"
#include "platform/system/processes/Environment.h"
#include "platform/system/processes/Process.h"
#include "rig/sample/Backups.h"
#include "rig/sample/EncryptedMedia.h"
#include "support/AdvertisedDevice.h"
#include "support/SambaServer.h"
#include "support/TemporaryFolder.h"
#include "support/Testing.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

namespace portavo::test {
namespace {

using ::testing::HasSubstr;
namespace fs = std::filesystem;

constexpr char imagePassword[] = "image secret";

/// In anna's home of the latest backup, for a copy that lasts long enough to be interrupted.
constexpr char largeFile[] = "Users/anna/Movies/Holiday.mov";
constexpr std::size_t largeFileSize = std::size_t{96} << 20;

/// The sample backup disk's layout in an encrypted backup image on the server's share, with a
/// large file in the latest backup when asked.
sample::BackupDisk putEncryptedBackupImage(const SambaServer& server, bool withLargeFile = false) {
    std::optional<sample::BackupDisk> disk;
    must(sample::makeBackupImage(
        server.shareFolder(), {.name = "Anna's Backups", .password = imagePassword},
        [&](const HostPath& root) -> Result<void> {
            disk = TRY(sample::makeBackupDisk(root));
            if (!withLargeFile)
                return {};
            // The volume's path below the folder that the sample anchored for the filling.
            const auto components = disk->latest().volume.components();
            std::string inside;
            for (std::size_t index = 2; index < components.size(); ++index)
                inside += "/" + components[index];
            const fs::path file = fs::path(root.bytes + inside) / largeFile;
            fs::create_directories(file.parent_path());
            std::ofstream out(file, std::ios::binary);
            std::string block(std::size_t{1} << 20, '\0');
            for (std::size_t written = 0; written < largeFileSize; written += block.size()) {
                for (std::size_t index = 0; index < block.size(); ++index)
                    block[index] = static_cast<char>((index * 131 + written / block.size()) % 251);
                out.write(block.data(), static_cast<std::streamsize>(block.size()));
            }
            return {};
        }));
    return *disk;
}

/// Everything a migration could change about each item below a host folder.
std::map<std::string, std::string> stateOf(const fs::path& top) {
    std::map<std::string, std::string> state;
    for (const auto& entry : fs::recursive_directory_iterator(top)) {
        struct stat status{};
        if (::lstat(entry.path().c_str(), &status) != 0)
            throw std::runtime_error("cannot look at " + entry.path().string());
        state[fs::relative(entry.path(), top)] =
            fmt::format("{:o} {}:{} {}.{} {}", status.st_mode, status.st_uid, status.st_gid,
                        status.st_mtim.tv_sec, status.st_mtim.tv_nsec, status.st_size);
    }
    return state;
}

bool mountsBelow(const std::string& text) {
    std::ifstream mounts("/proc/self/mountinfo");
    for (std::string line; std::getline(mounts, line);)
        if (line.contains(text))
            return true;
    return false;
}

/// What the daemon logged about the share, for a failure's message.
std::string daemonLog(const HostPath& root) {
    if (const auto keep = environment::get("PORTAVO_KEEP_LOG"))
        fs::copy_file((root / "private/var/log/portavo.log").bytes, *keep,
                      fs::copy_options::overwrite_existing);
    std::ifstream log((root / "private/var/log/portavo.log").bytes);
    std::string lines;
    for (std::string line; std::getline(log, line);)
        if (line.contains("hare") || line.contains("parse") || line.contains("ount") ||
            line.contains("ackup"))
            lines += line + "\n";
    return lines.size() > 20000 ? lines.substr(lines.size() - 20000) : lines;
}

/// portavo-drive, with the passwords it reads in the order of its options.
class Drive {
public:
    Drive(std::vector<std::string> arguments, std::string input) {
        // Its own limit comes first, so that it says what its client was doing.
        arguments.insert(arguments.end(), {"--limit", "210"});
        m_process.emplace(must(Process::start({.program = installation::program("portavo-drive"),
                                               .arguments = std::move(arguments),
                                               .input = std::move(input),
                                               .onOutput = append(),
                                               .onErrorOutput = append()})));
    }
    Process::Exit wait() {
        auto exit = m_process->waitFor(Seconds(240));
        if (!exit) {
            m_process->signal(SIGTERM);
            return m_process->wait();
        }
        return *exit;
    }
    std::string output() const { return m_output->get(); }
    bool said(std::string_view text) const { return output().contains(text); }

private:
    Process::OutputHandler append() {
        return [output = m_output](std::string_view bytes) {
            output->with([&](std::string& text) { text.append(bytes); });
        };
    }
    std::shared_ptr<Guarded<std::string>> m_output = std::make_shared<Guarded<std::string>>();
    std::optional<Process> m_process;
};

TEST(ShareMigration, FromAnEncryptedBackupImageOnAShareTypedByItsAddress) {
    const TemporaryFolder folder;
    SambaServer server;
    const sample::BackupDisk disk = putEncryptedBackupImage(server);
    const HostPath newRoot = folder.path() / "new";
    must(sample::makeNewComputer(newRoot));
    const auto before = stateOf(server.shareFolder().bytes);

    Url share = server.shareURL();
    share.user = SambaServer::user;
    Drive drive({"--root", newRoot.bytes, "--share", share.string(), "--share-password",
                 "--image-password", "--snapshot", "2026-12-20", "--password", "anna"},
                fmt::format("{}\n{}\n{}\n", SambaServer::password, imagePassword,
                            disk.computer.account("anna").password));
    const Process::Exit exit = drive.wait();
    ASSERT_TRUE(exit.succeeded()) << drive.output() << daemonLog(newRoot);
    EXPECT_TRUE(drive.said("The migration is done")) << drive.output();

    for (const char* item :
         {"Users/ben/Documents/Letter.txt", "Applications/Ledger.app", "Projects/Garden/Plan.txt"})
        EXPECT_TRUE(fs::exists((newRoot / item).bytes)) << item;
    EXPECT_FALSE(fs::is_empty((newRoot / "Library/Portavo/History").bytes));
    // Nothing of the share or the image is left mounted.
    EXPECT_FALSE(mountsBelow(folder.path().bytes));
    EXPECT_FALSE(mountsBelow(server.shareFolder().bytes));
    EXPECT_EQ(stateOf(server.shareFolder().bytes), before);
}

TEST(ShareMigration, ADeviceWithdrawnInMidRunWithItsShareComesBackAndTheMigrationFinishesWhole) {
    const TemporaryFolder folder;
    AdvertisedDevice device(8);
    SambaServer server(device.address());
    const sample::BackupDisk disk = putEncryptedBackupImage(server, true);
    const HostPath newRoot = folder.path() / "new";
    must(sample::makeNewComputer(newRoot));
    const PVNTxtRecord advertisement{{PVNVaultboxModelKey, "Vaultbox3,1"},
                                     {"share0", SambaServer::shareName},
                                     {"flags0", "0x12"}};
    device.advertise("Family Backups", advertisement);

    Drive drive({"--root", newRoot.bytes, "--device", "Family Backups", "--share-password",
                 "--image-password", "--snapshot", "2026-12-20", "--password", "anna"},
                fmt::format("{}\n{}\n{}\n", SambaServer::password, imagePassword,
                            disk.computer.account("anna").password));
    // While anna's home is copied, the device leaves the network, its server with it.
    ASSERT_TRUE(eventually([&] { return drive.said("Transferring the files of Anna"); }, 120s))
        << drive.output() << daemonLog(newRoot);
    device.withdraw();
    server.stop();
    std::this_thread::sleep_for(3s);
    const bool finishedWithoutIt = drive.said("Staged; restarting");
    server.start();
    device.advertise("Family Backups", advertisement);

    const Process::Exit exit = drive.wait();
    ASSERT_TRUE(exit.succeeded()) << drive.output() << daemonLog(newRoot);
    EXPECT_FALSE(finishedWithoutIt) << drive.output();
    EXPECT_TRUE(drive.said("The migration is done")) << drive.output();
    EXPECT_EQ(fs::file_size((newRoot / largeFile).bytes), largeFileSize);
    for (const char* item : {"Users/ben/Documents/Letter.txt", "Applications/Ledger.app"})
        EXPECT_TRUE(fs::exists((newRoot / item).bytes)) << item;
    EXPECT_FALSE(mountsBelow(folder.path().bytes));
    EXPECT_FALSE(mountsBelow(server.shareFolder().bytes));
}

} // namespace
} // namespace portavo::test
