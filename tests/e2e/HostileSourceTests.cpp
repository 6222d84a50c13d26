// A whole migration from a source volume that was made to reach outside the two computers: links,
// "..", odd names and doctored caches, and a link swapped in for a folder while the copy runs.
// Beside the two roots lies a sentinel folder that every one of them aims at.

#include "paths/PVPathsCache.h"
#include "platform/base/Uuid.h"
#include "platform/base/values/PropertyList.h"
#include "platform/directory/Node.h"
#include "platform/directory/Schema.h"
#include "platform/disks/DiskFacts.h"
#include "platform/files/Anchor.h"
#include "platform/packages/Receipt.h"
#include "platform/system/Installation.h"
#include "platform/system/processes/Process.h"
#include "support/TemporaryFolder.h"
#include "support/Testing.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <ranges>
#include <thread>

namespace portavo::test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
namespace attribute = directory::attribute;

constexpr std::string_view secret = "The sentinel's secret, which no computer may hold";

/// Each item below a host folder with what a change to it would show, links not followed.
using Listing = std::map<std::string, std::string>;

std::string contentsOf(const fs::path& file) {
    std::ifstream stream(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(stream), {}};
}

Listing listing(const fs::path& folder) {
    Listing items;
    for (auto it = fs::recursive_directory_iterator(folder); it != fs::end(it); ++it) {
        struct ::stat status{};
        ::lstat(it->path().c_str(), &status);
        std::string item =
            fmt::format("mode {:o} owner {}:{} modified {}.{}", status.st_mode, status.st_uid,
                        status.st_gid, status.st_mtim.tv_sec, status.st_mtim.tv_nsec);
        if (it->is_symlink())
            item += " -> " + fs::read_symlink(it->path()).string();
        else if (it->is_regular_file())
            item += " " + contentsOf(it->path());
        items[it->path().lexically_relative(folder).string()] = std::move(item);
    }
    return items;
}

/// The items of `listing` below `folder`, with their paths from there on.
Listing below(const Listing& items, std::string_view folder) {
    Listing found;
    const std::string prefix = std::string(folder) + "/";
    for (const auto& [path, item] : items)
        if (path.starts_with(prefix))
            found[path.substr(prefix.size())] = item;
    return found;
}

void link(const fs::path& link, const std::string& destination) {
    fs::remove_all(link);
    fs::create_directories(link.parent_path());
    fs::create_symlink(destination, link);
}

void put(const fs::path& file, std::string_view contents) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << contents;
}

class HostileSource : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* computer : {"old", "new"}) {
            const auto made =
                must(Process::run({.program = installation::program("portavo-sample"),
                                   .arguments = {computer, (m_folder.path() / computer).bytes}},
                                  60s));
            ASSERT_TRUE(made.succeeded());
        }
        for (const char* own : m_targetsOwn)
            put(m_new / own, "The target's own");
        // A picture of the target's system that its person keeps a copy of.
        for (const char* picture :
             {"System/Library/Desktop Pictures/Sky.image", "Users/nora/Pictures/Sky.image"})
            put(m_new / picture, "A blue sky");
        put(m_sentinel / "secret", secret);
        fs::create_directories(m_sentinel / "inbox");
        addHostileItems();
    }

    void addHostileItems() {
        const std::string sentinel = m_sentinel.string();
        // Links in homes, to the host, to the target's own folders and up out of the volume.
        const std::pair<const char*, std::string> links[] = {
            {"Users/anna/Documents/etc", "/etc"},
            {"Users/anna/Documents/dslocal", "/private/var/db/dslocal"},
            {"Users/anna/Documents/ben", "/Users/ben"},
            {"Users/anna/Documents/nora", "/Users/nora"},
            {"Users/anna/Documents/up", "../../../../sentinel"},
            {"Users/anna/Documents/secret", sentinel + "/secret"},
            {"Users/anna/Desktop/climb", "../../../../../../../../../../" + sentinel},
            // Where the target writes folders of its own.
            {"Users/ben/Library", "../../../sentinel/inbox"},
            {"Users/anna/Library/Application Support/Sketchpad", sentinel + "/inbox"},
            {"Library/Application Support/Ledger", sentinel + "/inbox"},
            {"Applications/Ledger.app/Contents/Resources", "../../../../sentinel/inbox"},
            // A folder of the system that leads into a home, where the printer's files now lie.
            {"Library/Printers", "/Users/nora/Pictures"},
            // Where the target removes what it holds already, into a home of its own.
            {"Library/Desktop Pictures", "/Users/nora/Pictures"},
            // Bundle information and preferences that the daemon reads.
            {"Applications/Sketchpad.app/Contents/Info.plist", "../../../../sentinel/secret"},
            {"Users/anna/Library/Preferences/org.example.Sketchpad.plist", sentinel + "/secret"},
            // What swapper() trades places with a folder while the copy runs.
            {"Users/anna/Pictures/.Holiday", sentinel + "/inbox"},
        };
        fs::create_directories(m_old / "Users/nora/Pictures");
        fs::rename(m_old / "Library/Printers/Inkwell", m_old / "Users/nora/Pictures/Inkwell");
        // A home's links are its owner's; the others are root's, as a doctored disk may have them.
        for (const auto& [path, destination] : links) {
            link(m_old / path, destination);
            const std::string_view home(path);
            const uid_t owner = home.starts_with("Users/anna/")  ? 501
                                : home.starts_with("Users/ben/") ? 502
                                                                 : 0;
            ::lchown((m_old / path).c_str(), owner, owner == 0 ? 0 : 20);
        }

        // Names that are no plain text or that are as long as a name may be.
        for (const std::string& name :
             {std::string("line\nbreak.txt"), std::string("bad\xff\xfe utf8.txt"),
              std::string(251, 'n') + ".txt"})
            put(m_old / "Users/anna/Documents" / name, name);

        const auto anchor =
            must(files::Anchor::create("/Volumes/.hostile", HostPath(m_old.string())));
        // The volume's own name climbs too.
        const Path description = anchor.path() / volumeDescriptionName;
        Dictionary volume = must(plist::readDictionary(description));
        volume["Name"] = "../../sentinel";
        must(plist::write(description, volume));
        addHostileRecords(anchor.path(), sentinel);
        addHostileCaches(anchor.path(), sentinel);
    }

    /// Accounts whose home and picture lie outside the volume, and a group of "../" members.
    static void addHostileRecords(const Path& root, const std::string& sentinel) {
        const auto node = must(directory::Node::create(root));
        const std::tuple<const char*, std::string, std::string> users[] = {
            {"eve", "/Users/../../../sentinel", "../../../sentinel/secret"},
            {"mal", sentinel, sentinel + "/secret"},
            {"vic", "/Users/nora", "/Users/nora/Pictures/Sky.image"},
        };
        for (std::uint32_t uid = 510; const auto& [name, home, picture] : users)
            must(node->createRecord(directory::type::users, name,
                                    {{attribute::realName, {name}},
                                     {attribute::uniqueID, {std::to_string(uid++)}},
                                     {attribute::primaryGroupID, {"20"}},
                                     {attribute::nfsHomeDirectory, {home}},
                                     {attribute::userShell, {"/bin/sh"}},
                                     {attribute::picture, {picture}},
                                     {attribute::generatedUID, {uuid::generate()}}}));
        // A record that the node itself would not write, with a name that climbs.
        must(plist::write(root / directory::nodeFolder / "users/%2E.%2F..%2Fsentinel.plist",
                          Dictionary{{attribute::recordName, Array{"../../sentinel"}},
                                     {attribute::uniqueID, Array{"512"}},
                                     {attribute::nfsHomeDirectory, Array{"/Users/nora"}}},
                          0600));
        must(node->createRecord(directory::type::groups, "crew",
                                {{attribute::realName, {"crew"}},
                                 {attribute::primaryGroupID, {"520"}},
                                 {attribute::groupMembership, {"../sentinel", "../../eve", "anna"}},
                                 {attribute::generatedUID, {uuid::generate()}}}));
    }

    /// The source's path cache and a receipt, both naming what lies outside.
    static void addHostileCaches(const Path& root, const std::string& sentinel) {
        const PathSet outside = {Path("/../../sentinel/secret"), Path(sentinel + "/secret"),
                                 Path("/Users/anna/Documents/up/secret")};
        PVPathsCache cache(root);
        cache.setCacheData(std::make_shared<const PathSet>(outside),
                           PVPathsCache::Key<PathSet>{"systemFilesFromReceipts"}, true);
        cache.saveCaches();

        packages::Receipt receipt{.packageIdentifier = "org.example.pkg.Climber",
                                  .installPrefixPath = "../../../sentinel"};
        must(receipt.write(root / packages::standardReceiptsFolder,
                           {Path("secret"), Path("inbox/"), Path("../../etc/hosts")}));

        // A printer's package that claims the target's own files, which the source holds too.
        const Path claimed[] = {"/Users/nora/Pictures/Sky.image",
                                Path(directory::nodeFolder) / "users/nora.plist",
                                "/System/Library/Kernels/kernel"};
        for (const Path& file : claimed) {
            must(files::createFolders((root / file).parent()));
            must(files::write(root / file, "The source's"));
        }
        packages::Receipt printer{.packageIdentifier = "org.example.pkg.Claimer",
                                  .packageGroups = {std::string(packages::printersGroup)}};
        must(printer.write(root / packages::standardReceiptsFolder,
                           {std::begin(claimed), std::end(claimed)}));
    }

    /// Swaps a link to the sentinel in for a folder of the home, and back, until it is stopped.
    /// The two trade places at once, so that the folder's path never goes missing.
    std::jthread swapper() {
        const fs::path folder = m_old / "Users/anna/Pictures/Holiday";
        const fs::path other = m_old / "Users/anna/Pictures/.Holiday";
        return std::jthread([folder, other](std::stop_token stop) {
            bool swapped = false;
            while (!stop.stop_requested() || swapped) {
                if (::renameat2(AT_FDCWD, folder.c_str(), AT_FDCWD, other.c_str(),
                                RENAME_EXCHANGE) == 0)
                    swapped = !swapped;
                std::this_thread::yield();
            }
        });
    }

    struct Drive {
        Process::Exit exit;
        std::string output;
    };

    Drive drive() const {
        Drive ran;
        const auto append = [&ran](std::string_view bytes) { ran.output.append(bytes); };
        ran.exit = must(Process::run(
            {.program = installation::program("portavo-drive"),
             .arguments = {"--root", m_new.string(), "--volume", m_old.string(), "--limit", "120"},
             .onOutput = append,
             .onErrorOutput = append},
            150s));
        return ran;
    }

    /// Where the source has links to the target's own files.
    static constexpr const char* m_targetsOwn[] = {"Library/Printers/Own/Own.driver",
                                                   "Library/Application Support/Ledger/Own.csv",
                                                   "Library/Desktop Pictures/Own.image"};

    TemporaryFolder m_folder;
    const fs::path m_old = m_folder.path().bytes + "/old";
    const fs::path m_new = m_folder.path().bytes + "/new";
    const fs::path m_sentinel = m_folder.path().bytes + "/sentinel";
};

TEST_F(HostileSource, ChangesNothingOutsideTheTwoComputersAndCopiesNothingFromOutside) {
    const Listing before = listing(m_folder.path().bytes);

    Drive ran;
    {
        const std::jthread swapping = swapper();
        ran = drive();
    }
    // A folder that turns into a link while it is copied may be refused, which ends the run at
    // once. Otherwise it goes through the restart to its end, where the source's links have not
    // replaced the target's folders that hold files, and the request has failed for that.
    constexpr std::string_view refusal = "Some files of Anna Lindqvist could not be transferred";
    constexpr std::string_view keptFolders = "Some of your files could not be transferred";
    const bool refused = ran.output.contains(refusal);
    EXPECT_EQ(ran.exit.status, 1) << ran.output;
    if (!refused) {
        EXPECT_THAT(ran.output, HasSubstr("Staged; restarting"));
        EXPECT_THAT(ran.output, HasSubstr(keptFolders));
        EXPECT_THAT(ran.output, HasSubstr("The migration failed"));
    }
    for (const auto part : std::views::split(ran.output, '\n')) {
        const std::string_view line(part.begin(), part.end());
        EXPECT_TRUE(!line.starts_with("error:") || line.contains(refusal) ||
                    line.contains(keptFolders))
            << line;
    }
    const Listing after = listing(m_folder.path().bytes);

    // Around the two roots, and in the sentinel, nothing changed.
    Listing around = before, aroundAfter = after;
    for (Listing* items : {&around, &aroundAfter})
        std::erase_if(*items, [](const auto& item) {
            return item.first.starts_with("old") || item.first.starts_with("new");
        });
    EXPECT_EQ(aroundAfter, around);

    // The target holds nothing of the sentinel's, and its own account is as it was.
    for (const auto& [path, item] : below(after, "new"))
        EXPECT_FALSE(item.contains(secret)) << path;
    EXPECT_EQ(below(after, "new/Users/nora"), below(before, "new/Users/nora"));
    for (const char* own : m_targetsOwn)
        EXPECT_EQ(contentsOf(m_new / own), "The target's own") << own;
    EXPECT_EQ(below(after, "new/System/Library/Kernels"),
              below(before, "new/System/Library/Kernels"));

    // The source is as it was, but for the cache that a migration keeps there and the folder
    // that the swapping touched.
    Listing source = below(before, "old"), sourceAfter = below(after, "old");
    for (Listing* items : {&source, &sourceAfter}) {
        items->erase(std::string(PVPathsCacheLocation.substr(1)));
        items->erase("System/Library/Caches");
        items->erase("Users/anna/Pictures");
        items->erase("Users/anna/Pictures/Holiday");
        items->erase("Users/anna/Pictures/.Holiday");
    }
    EXPECT_EQ(sourceAfter, source);
}

} // namespace
} // namespace portavo::test
