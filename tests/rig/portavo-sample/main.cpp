/*
 * Builds one kind of sample computer per run and prints what a tester needs to use it. main()
 * checks the arguments and picks a maker; the makers return a Result, whose error goes to the
 * standard error with status 1 and whose value goes to the describe() overload for its type. A
 * backup volume and a PC have result types of their own, while the other four commands all end in
 * a sample::Computer. For the two image commands, makeEncrypted() and makeImage() pass a callback
 * that fills the image and keep the computer it made for the description.
 */
#include "platform/base/Format.h"
#include "rig/sample/Backups.h"
#include "rig/sample/EncryptedMedia.h"
#include "rig/sample/PC.h"

#include <set>

using namespace portavo;

namespace {

constexpr std::string_view usage = R"(Usage: portavo-sample old|new|pc|backup DIR
       portavo-sample encrypted IMAGE
       portavo-sample image [--password PASSWORD] DIR

Makes a sample computer in DIR, which must be empty or missing, and prints its passwords.
It needs root, to give the files their owners.

  old        a used computer with two accounts, applications, settings and other files
  new        a fresh computer with one administrator
  pc         a Windows PC's disks for portavo-pcagent to serve: two users, one with an accented
             name, a second disk, and a custom path in each home; it prints the managed custom
             path
  backup     a backup volume with three dated backups of the used computer: in full on
             2026-12-06, lite on 2026-12-13 and in full on 2026-12-20
  encrypted  an ext4 image file at IMAGE that holds the used computer on an encrypted volume,
             which its administrator "anna" unlocks with her password
  image      a backup disk image "Old Computer.backupbundle" in DIR, which must exist, with
             one backup of the used computer; with --password it is encrypted

The images are filled through a loop mount, which this process's mount namespace sees while
it runs. Their key slots cost little to try, which is fit only for trying things out.
)";

void describe(const sample::Computer& computer, const HostPath& folder) {
    fmt::print("Made \"{}\" in {}\n", computer.name, folder);
    for (const sample::Account& account : computer.accounts)
        fmt::print("  {} ({}, {}) password: {}\n", account.shortName, account.uid,
                   account.isAdministrator ? "administrator" : "standard", account.password);
}

// No passwords are printed for the users of a PC, unlike the accounts of the other overload. A
// path that isn't a string shows as blank.
void describe(const sample::PC& pc, const HostPath& folder) {
    fmt::print("Made \"{}\" in {}\n", pc.name, folder);
    for (const sample::PCUser& user : pc.users)
        fmt::print("  {} ({}, {})\n", user.shortName, user.longName,
                   user.isAdministrator ? "administrator" : "standard");
    fmt::print("  second disk: {}\n", pc.otherDisk);
    fmt::print("  managed custom path: {} -> {}\n",
               pc.customPath.at("SourcePath").asString().value_or(""),
               pc.customPath.at("TargetPath").asString().value_or(""));
}

// The image maker doesn't hand back the computer, so the callback stores it in made. TRY inside
// the callback returns from the callback alone, and the outer TRY then passes the failure on.
Result<sample::Computer> makeEncrypted(const HostPath& image) {
    std::optional<sample::Computer> made;
    TRY(sample::makeEncryptedVolumeImage(
        image, [&](const HostPath& root) -> Result<sample::UnlockUsers> {
            made = TRY(sample::makeOldComputer(root));
            // Reads the password from the computer just made, so the volume unlocks with the same
            // one that describe() prints for "anna".
            return sample::UnlockUsers{{"anna", made->account("anna").password}};
        }));
    // Relies on the image maker having run the callback before it reports success; otherwise made
    // would be empty here.
    return *made;
}

// Without a password the field stays empty and the image is not encrypted. The bundle's path is
// printed here because the caller gets just the computer, whose description follows.
Result<sample::Computer> makeImage(const HostPath& folder, std::optional<std::string> password) {
    std::optional<sample::Computer> made;
    const HostPath bundle = TRY(sample::makeBackupImage(
        folder,
        {.name = "Old Computer", .modelID = "DralmontLaptop12,1", .password = std::move(password)},
        [&](const HostPath& top) -> Result<void> {
            made = TRY(sample::addBackupOfOldComputer(top));
            return {};
        }));
    fmt::print("Made the backup disk image {}\n", bundle);
    return *made;
}

void describe(const sample::BackupDisk& disk, const HostPath& folder) {
    fmt::print("Made the backup volume \"{}\" in {}\n", disk.volumeName, folder);
    for (const sample::DatedBackup& backup : disk.backups)
        fmt::print("  {}/{} ({}{})\n", backup.folder, backup.volume.name(),
                   backup.completed.iso8601(), backup.isLite ? ", lite" : "");
    // Picks the overload for a Computer, which lists the accounts and passwords of the computer
    // that was backed up.
    describe(disk.computer, folder);
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv + 1, argv + argc);
    // Matches when --help is the sole argument; with anything beside it, the usage goes to the
    // standard error with status 2.
    if (arguments == std::vector<std::string>{"--help"}) {
        fmt::print("{}", usage);
        return 0;
    }
    std::optional<std::string> password;
    // Takes the option and its value out, so that "image --password PASSWORD DIR" becomes "image
    // DIR" and passes the same check of two arguments as the other commands. The password is
    // copied before the erase shifts the elements. After another command, the option leaves four
    // arguments and is refused.
    if (arguments.size() == 4 && arguments[0] == "image" && arguments[1] == "--password") {
        password = arguments[2];
        arguments.erase(arguments.begin() + 1, arguments.begin() + 3);
    }
    const std::set<std::string> commands = {"old", "new", "pc", "backup", "encrypted", "image"};
    if (arguments.size() != 2 || !commands.contains(arguments[0])) {
        fmt::print(stderr, "{}", usage);
        return 2;
    }

    // A reference into arguments, which must not be changed from here on.
    const std::string& command = arguments[0];
    // For "encrypted" this is the path of the image file, not of a folder.
    const HostPath folder(arguments[1]);
    if (command == "backup") {
        const auto disk = sample::makeBackupDisk(folder);
        if (!disk) {
            fmt::print(stderr, "portavo-sample: {}\n", disk.error().message());
            return 1;
        }
        describe(*disk, folder);
        return 0;
    }
    if (command == "pc") {
        const auto pc = sample::makePC(folder);
        if (!pc) {
            fmt::print(stderr, "portavo-sample: {}\n", pc.error().message());
            return 1;
        }
        describe(*pc, folder);
        return 0;
    }
    // The last branch takes whatever is left, which is "image" because the set above admits
    // nothing else. A command added to that set needs its own branch, or it would make a backup
    // image.
    const auto computer = command == "old"         ? sample::makeOldComputer(folder)
                          : command == "new"       ? sample::makeNewComputer(folder)
                          : command == "encrypted" ? makeEncrypted(folder)
                                                   : makeImage(folder, password);
    if (!computer) {
        fmt::print(stderr, "portavo-sample: {}\n", computer.error().message());
        return 1;
    }
    describe(*computer, folder);
    return 0;
}
