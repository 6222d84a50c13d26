#include "platform/files/Files.h"
#include "support/ScratchRoot.h"
#include "support/Testing.h"
#include "windows/PVWindowsDralPathMapper.h"

namespace portavo::test {
namespace {

using Mapper = PVWindowsDralPathMapper;

struct Resolution {
    std::string location;
    std::optional<std::string> path;
    /// A piece of the one log line that explains a refusal.
    std::string logged = {};
};

class WindowsPathMapper : public ::testing::TestWithParam<Resolution> {};

TEST_P(WindowsPathMapper, ResolvesALocationOrRefusesIt) {
    const Resolution& wanted = GetParam();
    Mapper mapper;
    LogCapture log;
    const auto path = mapper.pathForXMURLString(wanted.location);
    EXPECT_EQ(path ? std::optional(path->string()) : std::nullopt, wanted.path);
    EXPECT_TRUE(log.contains(wanted.logged)) << log.text();
}

INSTANTIATE_TEST_SUITE_P(
    Locations, WindowsPathMapper,
    ::testing::Values(
        Resolution{"x-migration://user.ann.music/Rock/a.mp3", "/Users/ann/Music/Rock/a.mp3"},
        Resolution{"x-migration://user.j%2Esmith.documents/x.txt",
                   "/Users/j.smith/Documents/x.txt"},
        Resolution{"x-migration://user.ann.file/notes", "/Users/ann/notes"},
        Resolution{"x-migration://user.ann.contacts/c.vcf",
                   "/Users/ann/Library/Application Support/XMigration/Contacts/c.vcf"},
        Resolution{"x-migration://user.ann.bookmarks/b.html",
                   "/Users/ann/Library/Voyagr/MigratedBookmarks/b.html"},
        Resolution{"x-migration://user.ann.appdata/Tool/t.ini",
                   "/Users/ann/Library/Application Support/Old Windows AppData/Tool/t.ini"},
        Resolution{
            "x-migration://user.ann.mail.Work.Inbox/1.eml",
            "/Users/ann/Library/Application Support/XMigration/MailAccount/Work/Inbox/1.eml"},
        Resolution{"x-migration://user.ann.mail.Work/1.eml", std::nullopt},
        Resolution{"x-migration://disk.Data.file/a/b",
                   "/Users/Shared/Files From Data.localized/a/b"},
        Resolution{"x-migration://shared.x.file/f",
                   "/Users/Shared/Shared Files From PC.localized/f"},
        Resolution{"x-migration://shared.x.music/f", std::nullopt,
                   "Unknown URL subtype: shared.x.music"},
        Resolution{"x-migration://user.ann.games/f", std::nullopt,
                   "Unknown URL subtype: user.ann.games"},
        Resolution{"x-migration://printer.p.file/f", std::nullopt,
                   "Unknown URL domain type: printer"},
        Resolution{"x-migration://user.ann/f", std::nullopt, "Incomplete URL domain"},
        Resolution{"x-migration://user.ann.music", std::nullopt, "Invalid URL"},
        Resolution{"file:///tmp/a", std::nullopt},
        // What would climb out of its folder
        Resolution{"x-migration://user.ann.music/../../../etc/x", std::nullopt,
                   "leaves its folder"},
        Resolution{"x-migration://user.ann.music/a/../b", std::nullopt, "leaves its folder"},
        Resolution{"x-migration://user.%2E%2E.file/x", std::nullopt, "leaves its folder"},
        Resolution{"x-migration://user.%2E.file/x", std::nullopt, "leaves its folder"},
        Resolution{"x-migration://user..file/x", std::nullopt, "leaves its folder"},
        Resolution{"x-migration://disk.%2E%2E.file/x", std::nullopt, "leaves its folder"},
        Resolution{"x-migration://user.ann.mail.%2E%2E.Inbox/1.eml", std::nullopt,
                   "leaves its folder"},
        Resolution{"x-migration://user.ann.mail.Work.%2E%2E/1.eml", std::nullopt,
                   "leaves its folder"},
        Resolution{"x-migration://user.ann.mail..Inbox/1.eml", std::nullopt, "leaves its folder"},
        Resolution{"x-migration://%2E%2E.ann.file/x", std::nullopt, "leaves its folder"},
        // A name cut short at a NUL would write another file.
        Resolution{std::string("x-migration://user.ann.music/Rock\0/a.mp3", 40), std::nullopt,
                   "leaves its folder"},
        // A shared location's specifier names no folder.
        Resolution{"x-migration://shared..file/f",
                   "/Users/Shared/Shared Files From PC.localized/f"}));

TEST(WindowsPathMapperRedirection, SendsAUsersLocationsToTheNewBaseAlsoThoseResolvedBefore) {
    Mapper mapper;
    EXPECT_EQ(mapper.pathForXMURLString("x-migration://user.ann.music/Rock/a.mp3"),
              Path("/Users/ann/Music/Rock/a.mp3"));
    mapper.mapShortnameToShortname("ann", "annb");
    EXPECT_EQ(mapper.pathForXMURLString("x-migration://user.ann.music/Rock/a.mp3"),
              Path("/Users/annb/Music/Rock/a.mp3"));
    EXPECT_EQ(mapper.userRelativePathForXMURLString("x-migration://user.ann.pictures/p.jpg"),
              Path("/Pictures/p.jpg"));

    mapper.mapShortnameToBasePath("b.ob", "/Users/Shared/bob");
    EXPECT_EQ(mapper.pathForXMURLString("x-migration://user.b%2Eob.documents/d.txt"),
              Path("/Users/Shared/bob/Documents/d.txt"));
    EXPECT_EQ(mapper.pathForDomainOfXMURLString("x-migration://user.b%2Eob.documents/d.txt"),
              Path("/Users/Shared/bob/Documents/"));
    // Another user whose name starts alike keeps its folder.
    EXPECT_EQ(mapper.pathForXMURLString("x-migration://user.b%2Eobby.file/f"),
              Path("/Users/b.obby/f"));
    // A location of another domain is whole, also when asked relative to a user.
    EXPECT_EQ(mapper.userRelativePathForXMURLString("x-migration://shared.x.file/f"),
              Path("/Users/Shared/Shared Files From PC.localized/f"));

    // A copy made by coding keeps the redirections.
    const auto decoded = Mapper::fromValue(mapper.toValue());
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->pathForXMURLString("x-migration://user.b%2Eob.music/m.mp3"),
              Path("/Users/Shared/bob/Music/m.mp3"));
    EXPECT_EQ(Mapper(mapper.dictionaryRepresentation()).encodedDomainToPathMap(),
              mapper.encodedDomainToPathMap());
}

TEST(WindowsPathMapperRedirection, ToTheSameBaseAgainCostsNothingAndLogsNothing) {
    Mapper mapper;
    mapper.mapShortnameToBasePath("bob", "/Users/Shared/bob/");
    EXPECT_EQ(mapper.pathForXMURLString("x-migration://user.bob.music/m.mp3"),
              Path("/Users/Shared/bob/Music/m.mp3"));
    const Mapper::Table resolved = mapper.encodedDomainToPathMap();
    const LogCapture log;
    for (int file = 0; file < 3; ++file)
        mapper.mapShortnameToBasePath("bob", "/Users/Shared/bob");
    EXPECT_EQ(mapper.encodedDomainToPathMap(), resolved);
    EXPECT_FALSE(log.contains("bob")) << log.text();

    mapper.mapShortnameToShortname("bob", "bobby");
    EXPECT_TRUE(log.contains("Redirecting cache path user.bob.music"));
    EXPECT_EQ(mapper.pathForXMURLString("x-migration://user.bob.music/m.mp3"),
              Path("/Users/bobby/Music/m.mp3"));
}

TEST(WindowsPathMapperRedirection, TellsUsersDisksAndSharedFilesApart) {
    const Mapper mapper;
    EXPECT_EQ(mapper.userShortnameForXMURLString("x-migration://user.j%2Esmith.documents/x.txt"),
              "j.smith");
    EXPECT_EQ(mapper.userShortnameForXMURLString("x-migration://disk.D.file/x"), std::nullopt);
    std::string disk;
    EXPECT_TRUE(mapper.isOtherDiskXMURLString("x-migration://disk.My%2EData.file/a/b", &disk));
    EXPECT_EQ(disk, "My.Data");
    EXPECT_FALSE(mapper.isOtherDiskXMURLString("x-migration://shared.x.file/f"));
    EXPECT_TRUE(mapper.isSharedFilesXMURLString("x-migration://shared.x.file/f"));
    EXPECT_FALSE(mapper.isSharedFilesXMURLString("shared.x.file/f"));

    const auto parsed = Mapper::getEncodedDomainComponents("x-migration://user.a%2Eb.mail.W.I/x/y");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->encodedDomain, "user.a%2Eb.mail.W.I");
    EXPECT_EQ(parsed->domainComponents.size(), 5u);
    EXPECT_EQ(parsed->path, "x/y");
}

TEST(WindowsPathMapperArchive, IsSavedAsPathMapAndReadBack) {
    ScratchRoot root;
    const Path folder = "/Library/Helper/";
    must(files::createFolders(folder));

    const auto missing = Mapper::loadMapperFromArchiveInDirectory(folder);
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().is(PVWindowsDralPathMapperDomain,
                                   PVWindowsDralPathMapperError::ArchiveNotLoaded));
    EXPECT_FALSE(missing.error().underlying());

    Mapper mapper;
    mapper.mapShortnameToBasePath("bob", "/Users/Shared/bob/");
    ASSERT_OK(mapper.saveToArchiveInDirectory(folder));
    EXPECT_TRUE(files::exists("/Library/Helper/PathMap.plist"));
    const auto loaded = Mapper::loadMapperFromArchiveInDirectory(folder);
    ASSERT_OK(loaded);
    EXPECT_EQ((*loaded)->encodedDomainToPathMap(), mapper.encodedDomainToPathMap());
    EXPECT_EQ((*loaded)->pathForXMURLString("x-migration://user.bob.documents/d"),
              Path("/Users/Shared/bob/Documents/d"));

    must(files::write("/Library/Helper/PathMap.plist", "<plist><dict><key>no</key></plist>"));
    const auto broken = Mapper::loadMapperFromArchiveInDirectory(folder);
    ASSERT_FALSE(broken);
    EXPECT_TRUE(broken.error().underlying());

    const auto unwritable = mapper.saveToArchiveInDirectory("/Library/None/");
    ASSERT_FALSE(unwritable);
    EXPECT_TRUE(unwritable.error().is(PVWindowsDralPathMapperDomain,
                                      PVWindowsDralPathMapperError::ArchiveNotSaved));
}

} // namespace
} // namespace portavo::test
