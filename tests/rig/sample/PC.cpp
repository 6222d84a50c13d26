/*
 * Lays out a PC's two disks as the folders "C" and "D" and writes a profile that describes them.
 * makePC anchors the host folder, fills the disks through Disk, sets up the PC it will return and
 * derives the users' entries in the profile from that same value, so that the two agree. The file
 * contents are the same on each run. The paths in the profile are typed in Windows form and must
 * be kept in step with the files by hand.
 */
#include "rig/sample/PC.h"

#include "platform/base/Uuid.h"
#include "platform/base/values/PropertyList.h"
#include "platform/files/Anchor.h"
#include "platform/files/Files.h"

#include <sys/stat.h>

namespace portavo::sample {
namespace {

/// Bytes that neither repeat soon nor change from one sample to the next.
std::string noise(std::size_t size, std::uint32_t seed) {
    // A linear congruential generator, whose state wraps at 32 bits as unsigned arithmetic does.
    // Seed 1 gives the state 1 * 1664525 + 1013904223 = 1015568748 and the first byte 60.
    std::string bytes(size, '\0');
    std::uint32_t state = seed;
    for (char& byte : bytes) {
        state = state * 1664525 + 1013904223;
        // The top byte is taken because the low bits of such a generator repeat soonest: the
        // lowest eight come round after 256 steps at most.
        byte = static_cast<char>(state >> 24);
    }
    return bytes;
}

// A folder standing for one drive. Paths are given relative to it with forward slashes, and
// missing folders on the way are made. It keeps no sizes; those in the profile are passed to
// component().
class Disk {
public:
    explicit Disk(Path root) : m_root(std::move(root)) {}

    /// Writes the file at a path of the disk and counts it for the component it belongs to.
    Result<void> add(const std::string& path, std::string_view contents) {
        const Path file = m_root / Path(path);
        TRY(files::createFolders(file.parent()));
        return files::write(file, contents);
    }

private:
    Path m_root;
};

// Builds one component entry and leaves out what is not known instead of writing it empty. The
// root joins the other attributes as "RootURL". A size of 0 is still a size: component 4 below has
// "size" 0 and no "RootURL", while component 2 has a "RootURL" and no "size".
Dictionary component(std::int64_t identifier, std::string_view type, std::string_view name,
                     std::optional<std::string> root, std::optional<std::uint64_t> size = {},
                     Dictionary attributes = {}) {
    Dictionary entry{{"id", identifier}, {"type", std::string(type)}, {"name", std::string(name)}};
    if (root)
        attributes["RootURL"] = *root;
    if (!attributes.empty())
        entry["attributes"] = std::move(attributes);
    if (size)
        entry["size"] = *size;
    return entry;
}

} // namespace

Result<PC> makePC(const HostPath& folder) {
    if (::mkdir(folder.bytes.c_str(), 0755) != 0 && errno != EEXIST)
        return fail(Error::posix(errno, "create " + folder.bytes));
    // The fresh UUID keeps the anchors of two samples apart. The anchor has to outlive each write
    // below, as all paths start from it.
    const files::Anchor anchor =
        TRY(files::Anchor::create(Path("/Volumes/.pc-" + uuid::generate()), folder));
    // Asked before the first file is written, so a folder in use keeps its contents as they were.
    if (!TRY(files::list(anchor.path())).empty())
        return fail(PlatformError::NotAllowed, folder.bytes + " is not empty.");
    const Path top = anchor.path();

    Disk c(top / "C");
    // Kept in a variable because its length goes into the profile as well.
    const std::string letter = "Dear Bob,\n\nthe tomatoes are in.\n\nAnna\n";
    TRY(c.add("Users/anna/Documents/Letter.txt", letter));
    TRY(c.add("Users/anna/Documents/Recipes/Smörgåstårta.txt", "Bread, shrimps, patience.\n"));
    // 256 << 10 is 262144 bytes. Each noise file has a seed of its own, so no two share their
    // contents.
    TRY(c.add("Users/anna/Pictures/Holiday/Beach.jpg", noise(256 << 10, 1)));
    TRY(c.add("Users/anna/Music/Song.mp3", noise(96 << 10, 2)));
    TRY(c.add("Users/anna/AppData/Roaming/Sketchpad/Brushes.db", noise(8 << 10, 3)));
    TRY(c.add("Users/José/Documents/Notas.txt", "Comprar pan.\n"));
    TRY(c.add("Users/José/Desktop/Lista.txt", "Llamar a Anna.\n"));
    TRY(c.add("Users/José/AppData/Roaming/Sketchpad/Brushes.db", noise(4 << 10, 4)));
    TRY(c.add("Users/Public/Shopping list.txt", "Milk\n"));
    TRY(c.add("Windows/System32/drivers/etc/hosts", "127.0.0.1 localhost\n"));
    Disk d(top / "D");
    TRY(d.add("Projects/Garden/Plan.txt", "Tomatoes by the wall.\n"));

    // The source path of the custom path, taken from a user's home, leads to the Sketchpad folder
    // written above for both users. No component lists that folder. The order of the users
    // matters: they are paired with their components by position below.
    PC pc{.name = "Anna's PC",
          .users = {{"anna", "Anna Keller", "S-1-5-21-3623811015-3361044348-30300820-1001", true},
                    {"José", "José Núñez", "S-1-5-21-3623811015-3361044348-30300820-1002", false}},
          .otherDisk = "Data",
          .customPath = {{"SourcePath", "\\AppData\\Roaming\\Sketchpad"},
                         {"SourcePathInUserHome", true},
                         {"TargetPath", "Library/Application Support/Sketchpad"},
                         {"TargetPathInUserHome", true}}};

    const Dictionary wireless{{"Ssid", "Garden"},
                              {"Password", "tomato-wifi-2024"},
                              {"AutoConnect", true},
                              {"SecurityType", "WPA2PSK"}};
    // Identifiers run from 1 to 8 across both users and the shared components without repeating.
    // The size of Documents is the letter's 38 bytes and the recipe's 26, 64 in all; the recipe's
    // text stands here a second time and must change with the file.
    const Array anna{
        component(1, "Documents", "Documents", "C:\\Users\\anna\\Documents",
                  letter.size() + std::string("Bread, shrimps, patience.\n").size()),
        component(2, "Pictures", "Pictures", "C:\\Users\\anna\\Pictures"),
        component(3, "Music", "Music", "C:\\Users\\anna\\Music"),
        component(4, "UserSettings", "Settings", std::nullopt, 0,
                  {{"Saved Wi-Fi Profiles", Array{wireless}}}),
    };
    const Array jose{
        component(5, "Documents", "Documents", "C:\\Users\\José\\Documents"),
        component(6, "Desktop", "Desktop", "C:\\Users\\José\\Desktop"),
    };
    Array users;
    for (const auto& [user, components] :
         {std::pair(pc.users[0], anna), std::pair(pc.users[1], jose)}) {
        Dictionary attributes{{"can transfer", true},
                              {"admin", user.isAdministrator},
                              {"sid", user.sid},
                              {"homeDirectoryPath", "C:\\Users\\" + user.shortName}};
        // Only anna has a cloud account; José's entry lacks the key altogether.
        if (user.shortName == "anna")
            attributes["nimbrel"] =
                Dictionary{{"Account", "anna@example.org"}, {"Password", "cloud-secret-42"}};
        users.push_back(Dictionary{{"shortname", user.shortName},
                                   {"longname", user.longName},
                                   {"attributes", std::move(attributes)},
                                   {"components", components}});
    }
    const Dictionary profile{
        {"users", std::move(users)},
        {"components", Array{component(7, "UsersShared", "Public", "C:\\Users\\Public"),
                             component(8, "OtherDisk", pc.otherDisk, "D:\\")}},
        {"attributes",
         Dictionary{{"source os version", Dictionary{{"VersionString", "10.0.19045"}}},
                    {"letter", "C"}}},
    };
    // Written last, so that a folder whose files could not all be made has no profile.
    TRY(plist::write(top / "profile.plist", profile));
    return pc;
}

} // namespace portavo::sample
