/*
 * Makes whole sample computers in an empty folder. A common setup installs the system and writes
 * the machine's settings; accounts come next, and the old computer also gets filled homes, a group
 * of its own and traces of use. A folder of the host is first anchored below /Volumes, so that the
 * builder can work on it as an ordinary path. The returned computer carries what was chosen at
 * random on the way, such as passwords and UUIDs, and is where callers can look these up.
 */
#include "rig/sample/Computers.h"

#include "platform/base/Uuid.h"
#include "platform/base/text/Text.h"
#include "platform/disks/DiskFacts.h"
#include "platform/files/Anchor.h"
#include "platform/packages/Receipt.h"

#include <sys/stat.h>

#include <algorithm>

namespace portavo::sample {
namespace {

// What tells one sample computer from another before it has accounts. The time zone is a path
// below /usr/share/zoneinfo and needs a file there.
struct Machine {
    std::string name;
    std::string volumeName;
    std::string model;
    std::string productVersion;
    std::string buildVersion;
    std::string timeZone;
    std::string hardwareAddress;
};

Result<void> addNetworkSettings(const Builder& builder, const Machine& machine) {
    const Path folder = "/Library/Preferences/SystemConfiguration/";
    // A host name can't hold spaces, so "Old Computer" becomes "Old-Computer", while ComputerName
    // below keeps the name as it is.
    const Dictionary hostNames{{"LocalHostName", text::replaceAll(machine.name, " ", "-")}};
    const Dictionary ethernet{{"UserDefinedName", "Ethernet"},
                              {"Ethernet", Dictionary{{"MACAddress", machine.hardwareAddress}}}};
    TRY(builder.addPropertyList(
        folder / "preferences.plist",
        {{"Model", machine.model},
         {"System", Dictionary{{"System", Dictionary{{"ComputerName", machine.name}}},
                               {"Network", Dictionary{{"HostNames", hostNames}}}}},
         {"NetworkServices", Dictionary{{uuid::generate(), ethernet}}}}));

    // The address must be the same as in preferences.plist, since it is what ties the Ethernet
    // service there to the interface en0 here.
    const Dictionary interface{{"Name", "en0"}, {"MACAddress", machine.hardwareAddress}};
    return builder.addPropertyList(folder / "NetworkInterfaces.plist",
                                   {{"Interfaces", Array{interface}}});
}

/// A computer as it is after its first start, but for its accounts.
Result<Computer> setUp(const Builder& builder, const Machine& machine) {
    // This goes first because the system's receipt lists all that it finds in the root. Settings
    // written earlier would count as files of the system.
    TRY(builder.installSystem(machine.productVersion, machine.buildVersion));
    TRY(addNetworkSettings(builder, machine));
    TRY(builder.addLink("/private/etc/localtime", "/usr/share/zoneinfo/" + machine.timeZone));
    TRY(builder.addFile("/private/etc/hosts", "127.0.0.1 localhost\n"));
    TRY(builder.addPropertyList("/Library/Preferences/.GlobalPreferences.plist",
                                {{"Languages", Array{"en"}}}));
    TRY(builder.addPropertyList("/Library/Preferences/com.quinvo.loginscreen.plist",
                                {{"GuestEnabled", false}}));

    // The UUID is chosen once, for the volume's description and the returned computer alike, so
    // that the two agree.
    Computer computer{machine.name, machine.volumeName, uuid::generate()};
    TRY(builder.addPropertyList(volumeDescriptionName,
                                {{"Name", computer.volumeName}, {"UUID", computer.volumeUUID}}));
    return computer;
}

/// Bytes that neither repeat soon nor change from one sample to the next.
std::string noise(std::size_t size) {
    std::string bytes(size, '\0');
    // The fixed seed makes each call start alike, so a shorter result is the beginning of a longer
    // one: the song's bytes are also the first 96 KiB of the picture.
    std::uint32_t state = 1;
    for (char& byte : bytes) {
        // A linear congruential generator modulo 2^32, where the wrap of the unsigned type is
        // intended. The top byte is taken because the low bits repeat very soon; the lowest merely
        // alternates. The first state is 1015568748, which gives the byte 60.
        state = state * 1664525 + 1013904223;
        byte = static_cast<char>(state >> 24);
    }
    return bytes;
}

// The account's home must have been made by addAccount() already. Without it, addFile() would
// create Documents and the others at 0755 instead of 0700. Folders further down, such as
// Documents/Recipes, do come about that way and belong to the account.
Result<void> fillHome(const Builder& builder, const Account& account) {
    const Path home = account.home();
    const files::Owner owner = account.owner();
    const std::pair<Path, std::string> contents[] = {
        {".profile", "export EDITOR=vi\n"},
        {"Desktop/To do.txt", "Move to the new computer.\n"},
        {"Documents/Letter.txt", "Dear all,\n\nyours, " + account.fullName + "\n"},
        {"Documents/Recipes/Smörgåstårta.txt", "Bread, shrimps, patience.\n"},
        {"Library/Application Support/Sketchpad/Brushes.db", noise(8 << 10)},
        {"Music/Song.audio", noise(96 << 10)},
        {"Pictures/Holiday/Beach.image", noise(256 << 10)},
    };
    for (const auto& [file, bytes] : contents)
        TRY(builder.addFile(home / file, bytes, 0644, owner));

    // Kept out of the table because the loop writes everything at 0644, and this one is for its
    // owner alone.
    TRY(builder.addFile(home / "Documents/Diary.txt", "Private.\n", 0600, owner));
    // The destination counts from Desktop, so it leads to Recipes in the same home even when the
    // volume is mounted elsewhere.
    TRY(builder.addLink(home / "Desktop/Recipes", "../Documents/Recipes", owner));
    return builder.addPropertyList(home / "Library/Preferences/org.example.Sketchpad.plist",
                                   {{"LastUser", account.shortName}}, owner);
}

Result<void> addPrinter(const Builder& builder) {
    const Path driver = "/Library/Printers/Inkwell/Inkwell 200.driver";
    TRY(builder.addFile(driver, "A printer's driver\n"));
    packages::Receipt receipt{.packageIdentifier = "org.example.pkg.Inkwell",
                              .packageGroups = {std::string(packages::printersGroup)}};
    // The receipt is stored below the builder's root, but the paths in it are as the sample system
    // sees them. The driver's folder is listed along with the driver.
    return receipt.write(builder.root() / packages::standardReceiptsFolder,
                         {driver.parent(), driver});
}

Result<void> addSignsOfUse(const Builder& builder, const Account& administrator) {
    TRY(builder.addApplication("Sketchpad", "org.example.Sketchpad", "3.2"));
    TRY(builder.addApplication("Ledger", "org.example.Ledger", "1.8.4"));
    TRY(builder.addFile("/Library/Application Support/Ledger/Rates.csv", "SEK,1\nEUR,11.3\n"));
    TRY(builder.addFile("/Library/Fonts/Handwriting.font", noise(4 << 10)));
    TRY(builder.addPropertyList("/Library/Preferences/org.example.Ledger.plist",
                                {{"Currency", "SEK"}}));
    TRY(addPrinter(builder));

    const files::Owner owner = administrator.owner();
    // /Projects and Garden don't exist yet, so addFile() makes them for the administrator too.
    TRY(builder.addFile("/Projects/Garden/Plan.txt", "Tomatoes by the wall.\n", 0644, owner));
    // The owner's group is staff, the primary group of every account, so 0664 lets the other users
    // change the list as well.
    return builder.addFile("/Users/Shared/Shopping list.txt", "Milk\n", 0664, owner);
}

} // namespace

Result<files::Anchor> anchorEmptyFolder(const HostPath& folder) {
    // Only the last folder is made, so its parent must exist. One that is there already is fine as
    // long as it turns out empty below.
    if (::mkdir(folder.bytes.c_str(), 0755) != 0 && errno != EEXIST)
        return fail(Error::posix(errno, "create " + folder.bytes));
    // The new UUID in the path keeps samples that are open at the same time apart.
    auto anchor = TRY(files::Anchor::create(Path("/Volumes/.sample-" + uuid::generate()), folder));
    // A fresh file system comes with this one folder.
    auto names = TRY(files::list(anchor.path()));
    std::erase(names, "lost+found");
    if (!names.empty())
        return fail(PlatformError::NotAllowed, folder.bytes + " is not empty.");
    return anchor;
}

const Account& Computer::account(std::string_view shortName) const {
    // An unknown name throws instead of giving a failed Result. The reference is to an element of
    // this computer's accounts and is valid no longer than that.
    const auto found = std::ranges::find(accounts, shortName, &Account::shortName);
    if (found == accounts.end())
        throw std::out_of_range(name + " has no account " + std::string(shortName));
    return *found;
}

Result<Computer> makeOldComputer(const HostPath& folder) {
    const files::Anchor anchor = TRY(anchorEmptyFolder(folder));
    return makeOldComputer(anchor.path());
}

Result<Computer> makeOldComputer(const Path& root) {
    const Builder builder(root);
    Computer computer = TRY(setUp(builder, {.name = "Old Computer",
                                            .volumeName = "Old Disk",
                                            .model = "DralmontLaptop12,1",
                                            .productVersion = "12.6.1",
                                            .buildVersion = "1206.1",
                                            .timeZone = "Europe/Stockholm",
                                            .hardwareAddress = "02:00:00:00:00:01"}));

    for (const Account& planned : {Account{"anna", "Anna Lindqvist", 501, true},
                                   Account{"ben", "Ben Lindqvist", 502, false}}) {
        // The returned account is kept because `planned` still has an empty password and UUID. For
        // filling the home, `planned` will do: its names and uid are all that is read.
        computer.accounts.push_back(TRY(builder.addAccount(planned)));
        TRY(fillHome(builder, planned));
    }
    // Both accounts must have their records by now, and the next line needs anna's entry in the
    // list.
    TRY(builder.addGroup("family", 503, {"anna", "ben"}));
    TRY(addSignsOfUse(builder, computer.account("anna")));
    return computer;
}

Result<Computer> makeNewComputer(const HostPath& folder) {
    const files::Anchor anchor = TRY(anchorEmptyFolder(folder));
    const Builder builder(anchor.path());
    Computer computer = TRY(setUp(builder, {.name = "New Computer",
                                            .volumeName = "New Disk",
                                            .model = "DralmontLaptop15,2",
                                            .productVersion = "14.1",
                                            .buildVersion = "1401.0",
                                            .timeZone = "UTC",
                                            .hardwareAddress = "02:00:00:00:00:02"}));
    // The uid is 501, the same as anna's on the old computer, so ownership by number alone would
    // mix the two up. The home keeps just its empty standard folders.
    computer.accounts.push_back(TRY(builder.addAccount({"nora", "Nora Berg", 501, true})));
    return computer;
}

} // namespace portavo::sample
