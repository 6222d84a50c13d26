/*
 * Checks an archiver that packs a file or a folder into a gzipped cpio archive and unpacks it
 * again. The fixture builds a tree with links, owners, attributes, flags and restricted modes, and
 * a textual listing of the tree before and after shows whether anything was lost. Other tests read
 * the archive with the cpio program, or use that program to write archives whose members point
 * outside the target folder, which unpacking must refuse.
 */
#include "copy/PVArchiver.h"

#include "platform/base/Digest.h"
#include "platform/base/text/Text.h"
#include "platform/files/Attributes.h"
#include "platform/files/CpioArchive.h"
#include "platform/files/Walker.h"
#include "platform/system/processes/Process.h"
#include "support/AccessControl.h"
#include "support/ScratchRoot.h"
#include "support/Testing.h"

namespace portavo::test {
namespace {

using files::Owner;

/// Everything that an archive must bring back, item by item, below `top`. cpio keeps whole
/// seconds.
std::vector<std::string> listing(const Path& top) {
    // Gives one line for each item, with the path relative to the top, so that trees in different
    // places can be compared as plain text.
    std::vector<std::string> lines;
    files::Walker walker(top);
    while (const files::Walker::Entry* entry = walker.next()) {
        // The walker reports a folder on entering and on leaving it, and one of the two has to be
        // dropped to list it once.
        if (entry->visit == files::Walker::Visit::LeaveFolder)
            continue;
        const files::Status& status = entry->status;
        std::string line = fmt::format(
            "{} type {} mode {:o} owner {}:{} modified {}",
            entry->path.relativeTo(top).value_or(Path()).string(), static_cast<int>(status.type),
            status.mode, status.owner.user, status.owner.group, status.modified.seconds);
        // Contents go in as a digest, which keeps a mismatch readable even for the file of 3 MiB.
        if (status.isFile())
            line += " contents " + text::toHex(sha256(contentsOf(entry->path)));
        if (status.isLink())
            line += " to " + must(files::readLink(entry->path));
        std::vector<std::string> names = must(files::attributeNames(entry->path));
        // Sorted because the order in which attribute names are returned says nothing about the
        // item and may differ between the copies.
        std::ranges::sort(names);
        for (const std::string& name : names)
            line +=
                fmt::format(" {}={}", name, text::toHex(must(files::attribute(entry->path, name))));
        lines.push_back(std::move(line));
    }
    return lines;
}

class Archiver : public testing::Test {
protected:
    // The order of these steps matters. Contents come before owners, modes and times, as writing a
    // file afterwards would change its modification time, and the folder "deeper" loses its write
    // permission after its file is in place.
    Archiver() {
        must(files::createFolders("/logs/deeper/"));
        putFile("/logs/system.log", "booted\n");
        putFile("/logs/install.log", std::string(3 << 20, 'i'));
        putFile("/logs/deeper/empty", "", 0600);
        must(files::createLink("/logs/latest", "system.log"));
        must(files::setOwner("/logs/install.log", Owner{501, 20}));
        must(files::setAttribute("/logs/system.log", "user.origin", "the old disk"));
        must(files::setAttribute("/logs/system.log", "system.posix_acl_access",
                                 accessControlList()));
        must(files::setFlags("/logs/deeper/empty", 0x2));
        must(files::setDenyEntries("/logs/deeper/", {"group:everyone deny delete"}));
        must(files::setMode("/logs/deeper/", 0500));
        must(files::setTimes("/logs/system.log", {1'000'000, 5}, {1'500'000, 7}));
    }

    // Drops the leading slash so that the rest is joined below the scratch root. The path must not
    // be empty, since substr(1) would then throw.
    HostPath host(const Path& path) const { return m_root.hostPath() / path.string().substr(1); }

    ScratchRoot m_root;
};

// The archive itself is left readable by its owner alone, with mode 0400, and unpacking it
// restores the whole listing, deny entries and attributes included where they show up as
// attributes.
TEST_F(Archiver, AFolderComesBackWholeThroughOurReader) {
    ASSERT_TRUE(PVArchiver("/logs/", "/logs.cpgz").archive());
    EXPECT_EQ(must(files::status("/logs.cpgz")).mode, 0400u);

    ASSERT_TRUE(PVArchiver("/logs.cpgz", "/unpacked/").unarchive());
    EXPECT_EQ(listing("/unpacked/"), listing("/logs/"));
}

// The member carries the last part of the path, so it unpacks straight into the target folder and
// not below "logs".
TEST_F(Archiver, AFileIsArchivedUnderItsName) {
    ASSERT_TRUE(PVArchiver("/logs/system.log", "/one.cpgz").archive());
    ASSERT_TRUE(PVArchiver("/one.cpgz", "/unpacked/").unarchive());
    EXPECT_EQ(contentsOf("/unpacked/system.log"), "booted\n");
    EXPECT_EQ(must(files::attribute("/unpacked/system.log", "user.origin")), "the old disk");
}

TEST_F(Archiver, ACpioReaderUnpacksTheSameFiles) {
    ASSERT_TRUE(PVArchiver("/logs/", "/logs.cpgz").archive());
    must(files::createFolder("/by-cpio/"));
    // The archive is passed as an argument and appears in the script as $1, so its path needs no
    // escaping; the "sh" before it fills $0.
    const Process::Exit exit = must(Process::run(
        {.program = HostPath("/bin/sh"),
         .arguments = {"-c", "gzip -dc \"$1\" | cpio -id --quiet", "sh", host("/logs.cpgz").bytes},
         .workingFolder = host("/by-cpio/")}));
    ASSERT_TRUE(exit.succeeded());
    EXPECT_EQ(contentsOf("/by-cpio/system.log"), "booted\n");
    EXPECT_EQ(contentsOf("/by-cpio/install.log"), std::string(3 << 20, 'i'));
    EXPECT_EQ(must(files::readLink("/by-cpio/latest")), "system.log");
    EXPECT_TRUE(files::isFolder("/by-cpio/deeper/"));
    // The attributes are there for any reader, as a file of their own.
    EXPECT_TRUE(files::exists("/by-cpio/.portavo-attributes/system.log.attributes"));
    EXPECT_TRUE(files::exists("/by-cpio/.portavo-attributes/deeper/empty.attributes"));
}

// The old file has 8 MiB, while 3 MiB of a single letter shrink to far less than 1 MiB. A new
// archive written over the old one without cutting it off would keep the old size. A missing
// parent folder is not created.
TEST_F(Archiver, AnExistingArchiveIsReplacedAndAMissingFolderIsAFailure) {
    putFile("/logs.cpgz", std::string(8 << 20, 'x'));
    ASSERT_TRUE(PVArchiver("/logs/", "/logs.cpgz").archive());
    EXPECT_LT(must(files::status("/logs.cpgz")).size, 1u << 20);
    EXPECT_FALSE(PVArchiver("/logs/", "/nowhere/logs.cpgz").archive());
    EXPECT_FALSE(files::exists("/nowhere/"));
}

/// Archives whatever `names` lists, as cpio writes it, from the host folder `from`.
void archiveByCpio(const HostPath& from, const std::string& names, const HostPath& archive) {
    // The names are used as the printf format, which turns a written-out \n into a line end. They
    // must therefore hold no percent signs.
    const Process::Exit exit = must(
        Process::run({.program = HostPath("/bin/sh"),
                      .arguments = {"-c", "printf \"$1\" | cpio -o -H newc --quiet | gzip > \"$2\"",
                                    "sh", names, archive.bytes},
                      .workingFolder = from}));
    ASSERT_TRUE(exit.succeeded());
}

TEST_F(Archiver, AMemberThatLeavesItsFolderIsRefused) {
    must(files::createFolders("/made/inside/"));
    putFile("/made/escape", "escaped");
    // Two ways out are tried: a relative name that climbs above the folder, and the absolute host
    // path of the same file.
    for (const std::string& names :
         {std::string("../escape\\n"), host("/made/escape").bytes + "\\n"}) {
        archiveByCpio(host("/made/inside/"), names, host("/hostile.cpgz"));
        // Each round begins without a target folder, so nothing left by the first can affect the
        // second.
        must(files::removeIfPresent("/unpacked/"));
        EXPECT_FALSE(PVArchiver("/hostile.cpgz", "/unpacked/").unarchive()) << names;
        // From "/unpacked/" the name "../escape" leads here, so this is where a followed name
        // would have put the file.
        EXPECT_FALSE(files::exists("/escape")) << names;
        EXPECT_FALSE(files::exists("/unpacked/escape")) << names;
    }
}

TEST_F(Archiver, NothingIsWrittenThroughALinkThatAnEarlierMemberMade) {
    // The archive holds "./away", a link to the folder beside, and then "./away/file".
    must(files::createFolder("/outside/"));
    must(files::createFolders("/made/"));
    must(files::createLink("/made/away", "../outside"));
    // The file must exist while cpio collects the members, because it is reached there through the
    // link.
    putFile("/outside/file", "written through the link");
    archiveByCpio(host("/made/"), "./away\\n./away/file\\n", host("/hostile.cpgz"));
    // Removed before unpacking, so if it turns up again it was written through the link. The
    // link's target "../outside" leads to the same folder from "/unpacked/" as from "/made/".
    must(files::remove("/outside/file"));

    EXPECT_FALSE(PVArchiver("/hostile.cpgz", "/unpacked/").unarchive());
    // The link was made before the failure and stays; it is the next member, below it, that is
    // refused.
    EXPECT_TRUE(files::isLink("/unpacked/away"));
    EXPECT_TRUE(must(files::list("/outside/")).empty());
}

} // namespace
} // namespace portavo::test
