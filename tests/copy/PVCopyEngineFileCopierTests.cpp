/*
 * Checks the copying of files from an old system's tree into the new root, with its exit codes,
 * its translation of user and group ids and its exclusions. The fixture's copier is turned into
 * the copier of a home by giving it a remote user, and several tests compare the two behaviours.
 * The last test covers the copier that moves its source instead of copying it.
 */
#include "copy/CopyFixture.h"

#include "accounts/PVDralUser_Daemon.h"
#include "copy/PVCopyEngineShoveCopier.h"
#include "engine/report/PVUsageTracing.h"
#include "platform/files/Attributes.h"
#include "platform/system/processes/Environment.h"
#include "sources/PVSystem_Daemon.h"

namespace portavo::test {
namespace {

using files::Owner;

class FileCopier : public CopyFixture {
protected:
    std::shared_ptr<PVCopyEngineNopCopier> copierOfAnnasHome() {
        auto home = copier("/Users/anna/", "/Users/anna/");
        home->setRemoteUser(m_anna);
        return home;
    }

    static Owner ownerOf(const Path& item) { return must(files::status(item)).owner; }

    // The cast gives null if the user is of another type, so the tests depend on the old system
    // supplying a daemon user.
    const std::shared_ptr<PVDralUser_Daemon> m_anna =
        std::dynamic_pointer_cast<PVDralUser_Daemon>(m_computers.oldSystem()->getUser("anna"));
};

TEST_F(FileCopier, SaysWhetherTheItemOrTheWholeSourceIsMissing) {
    // A missing item gives 101 and leaves not even the parent of its destination behind. With the
    // old system unplugged the code is 102, which tells a lost source from a lost file.
    EXPECT_EQ(run(copier("/absent", "/a/b")), 101);
    EXPECT_FALSE(files::exists("/a"));

    m_computers.unplugOld();
    EXPECT_EQ(run(copier("/Projects/", "/Projects/")), 102);
    EXPECT_TRUE(m_delegate->lastError->userInfo().contains(PVUsageTracerErrorString));
}

// Both names lead to one file, and the ids must be moved once: 501:30 becomes 502:31. A second
// pass would start from 502, which itself translates to 503.
TEST_F(FileCopier, AReportedFileIsTranslatedOnceAndKeepsItsPrivileges) {
    // The length is given because the bytes include zeros, at which a plain literal would be cut
    // short.
    const std::string capability("\1\0\0\2\0\x20\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 20);
    putFile("/tool", "code", 06755, {501, 30});
    must(files::setAttribute("/tool", "security.capability", capability));
    must(files::createHardLink("/link", "/tool"));
    translateIDs();

    PVCopyEngineFileCopier copier(m_engine);
    copier.finishedFileAtPath("/tool");
    copier.finishedFileAtPath("/link");

    EXPECT_EQ(ownerOf("/tool"), (Owner{502, 31}));
    // On Linux a change of owner clears the set-id bits and the capability attribute, so both have
    // to be put back afterwards.
    EXPECT_EQ(must(files::status("/tool")).mode, 06755);
    EXPECT_EQ(files::attribute("/tool", "security.capability"), capability);
}

// Files of root in the home go to its user as 502:20, while those of another known user are
// translated, here from 502:30 to 503:31.
TEST_F(FileCopier, AHomeGoesToItsUserUnderTheNewIDs) {
    putFile(old("/Users/anna/roots"), "x", 0644, {0, 0});
    putFile(old("/Users/anna/bens"), "x", 0644, {502, 30});
    translateIDs();
    std::optional<std::string> uidDuringCopy;
    // The variable exists just during the copy, so it is read at the moment a node operation is
    // logged.
    const auto spy =
        whenLogged("(NodeOp)", [&] { uidDuringCopy = environment::get("PV_CURRENT_USER_UID"); });

    ASSERT_EQ(run(copierOfAnnasHome()), 0);

    EXPECT_EQ(ownerOf("/Users/anna"), (Owner{502, 20}));
    EXPECT_EQ(ownerOf("/Users/anna/roots"), (Owner{502, 20}));
    EXPECT_EQ(ownerOf("/Users/anna/bens"), (Owner{503, 31}));
    EXPECT_EQ(uidDuringCopy, "502");
    EXPECT_EQ(environment::get("PV_CURRENT_USER_UID"), std::nullopt);

    // A copy that fails leaves the home just the same, with its owner on this computer: the
    // source's id may be someone else's here.
    const auto cancel = whenLogged("(NodeOp)", [&] { m_engine->cancel(); });
    EXPECT_EQ(run(copierOfAnnasHome()), 203);
    EXPECT_EQ(ownerOf("/Users/anna"), (Owner{502, 20}));
    EXPECT_EQ(environment::get("PV_CURRENT_USER_UID"), std::nullopt);
    EXPECT_EQ(environment::get("PV_CURRENT_USER_GID"), std::nullopt);
}

// An exclusion is relative to the home, with or without a leading slash. "Skip/" does not touch
// "Skipper", "/skip.txt" applies at the top and not in "Keep", and "notAFolder/" misses a plain
// file because of its trailing slash. The sync state and the dataless placeholder are left out
// without being listed.
TEST_F(FileCopier, OnlyAHomeHasItsExclusionsLeftOut) {
    const Path leftOut[] = {"Skip/inside", "skip.txt", "Keep/.syncstate/state", "placeholder"};
    const Path kept[] = {"Skipper/inside", "Keep/skip.txt", "notAFolder"};
    for (const Path& item : leftOut)
        putFile(old("/Users/anna") / item);
    for (const Path& item : kept)
        putFile(old("/Users/anna") / item);
    must(files::setFlags(old("/Users/anna/placeholder"), files::flag::dataless));

    const auto home = copierOfAnnasHome();
    home->setRelativeExcludedPaths({"Skip/", "/skip.txt", "notAFolder/"});
    ASSERT_EQ(run(home), 0);
    for (const Path& item : leftOut)
        EXPECT_FALSE(files::exists(Path("/Users/anna") / item)) << item.string();
    for (const Path& item : kept)
        EXPECT_TRUE(files::exists(Path("/Users/anna") / item)) << item.string();

    // Without a user the same copier, still holding its exclusions, brings over everything it left
    // out before.
    home->setRemoteUser(nullptr);
    ASSERT_EQ(run(home), 0);
    for (const Path& item : leftOut)
        EXPECT_TRUE(files::exists(Path("/Users/anna") / item)) << item.string();
}

TEST_F(FileCopier, TheShoveCopierMovesItsSourcePastTheSandbox) {
    putFile(old("/Extras/new"));
    putFile("/Extras/kept");
    m_engine->setUseSandbox(true);
    const auto shove = std::make_shared<PVCopyEngineShoveCopier>();
    shove->setRelativeSourcePath("/Extras/");

    EXPECT_NE(run(shove), 0) << "no destination must not mean the root";
    shove->setRelativeDestinationPath("/Extras/");
    EXPECT_EQ(run(shove), 0);

    // The moved file joins what the destination already held, and the source folder is gone
    // afterwards.
    EXPECT_THAT(must(files::list("/Extras")), testing::ElementsAre("kept", "new"));
    EXPECT_FALSE(files::exists(old("/Extras")));
}

} // namespace
} // namespace portavo::test
