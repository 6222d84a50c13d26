#include "accounts/records/DSMigrator.h"
#include "accounts/records/PVDBAccess.h"
#include "accounts/records/PVDBEntry.h"
#include "platform/directory/Node.h"
#include "platform/directory/Schema.h"
#include "sources/PVSystem_Daemon.h"
#include "support/Accounts.h"
#include "support/ScratchRoot.h"
#include "support/Testing.h"

namespace portavo {
namespace {

using namespace test;
using namespace directory;

constexpr char computers[] = "dsRecTypeStandard:Computers";
constexpr char secretKey[] = "dsAttrTypeNative:KerberosKeys";

class RecordCopy : public ::testing::Test {
protected:
    RecordCopy() {
        must(files::createFolders("/private/var/db/dslocal/nodes/Default"));
        must(files::createFolders(volume / "private/var/db/dslocal/nodes/Default"));
        oldNode = must(Node::create(volume));
        newNode = must(Node::create("/"));
    }

    ScratchRoot root;
    Path volume = root.addVolume("Old");
    std::shared_ptr<Node> oldNode;
    std::shared_ptr<Node> newNode;
    std::shared_ptr<PVSystem_Daemon> source = PVSystem_Daemon::create(volume);
    std::shared_ptr<PVSystem_Daemon> target = PVSystem_Daemon::create("/");
};

TEST_F(RecordCopy, RecordsArriveAndARefusedOneIsNamedWithoutItsContents) {
    must(oldNode->createRecord(computers, "studio", {{secretKey, {"the-studio-key"}}}));
    must(oldNode->createRecord(computers, "office", {{secretKey, {"the-office-key"}}}));
    must(newNode->createRecord(computers, "office", {{secretKey, {"the-target-key"}}}));

    LogCapture log;
    EXPECT_TRUE(DSMigrator::copyAllDSRecords(computers, *source, *target, true));

    EXPECT_TRUE(newNode->record(computers, "studio"));
    EXPECT_TRUE(log.contains("Created entry studio"));
    EXPECT_TRUE(log.contains("Error creating entry office"));
    EXPECT_FALSE(log.contains("Created entry office"));
    EXPECT_FALSE(log.contains("-key"));
    EXPECT_TRUE(log.contains("Migrated 2 records of type"));
}

TEST_F(RecordCopy, NothingIsWrittenWithoutCommittingAndAnEmptyTypeIsNoFailure) {
    must(oldNode->createRecord(computers, "studio", {}));
    EXPECT_TRUE(DSMigrator::copyAllDSRecords(computers, *source, *target, false));
    EXPECT_FALSE(newNode->record(computers, "studio"));
    LogCapture log;
    EXPECT_TRUE(DSMigrator::copyAllDSRecords("dsRecTypeStandard:Printers", *source, *target, true));
    EXPECT_TRUE(log.contains("No entries to Migrate"));
    const auto types = DSMigrator::allRecordsForSystem(*source);
    ASSERT_TRUE(types);
    EXPECT_TRUE(std::ranges::find(*types, computers) != types->end());
}

TEST_F(RecordCopy, HashFilesComeFromEitherFolderAndNeverReplaceTheTargets) {
    const struct {
        const char* uuid;
        const char* folder;
        bool targetHasOne;
        bool copied;
    } cases[] = {
        {"AAAA", "private/var/db/shadow/hash", false, true},
        {"BBBB", "private/var/db/samba/hash", false, true},
        {"CCCC", "private/var/db/shadow/hash", true, false},
        {"DDDD", nullptr, false, false},
        {"..", nullptr, false, false},
    };
    for (const auto& [uuid, folder, targetHasOne, copied] : cases) {
        SCOPED_TRACE(uuid);
        if (folder)
            putFile(volume / folder / uuid, "hash");
        if (targetHasOne)
            putFile(Path("/private/var/db/shadow/hash") / uuid, "target's");
        PVDBEntry user({.names = {"anna"},
                        .records = {{"dsAttrTypeStandard:GeneratedUID", {uuid}},
                                    {"dsAttrTypeStandard:RecordName", {"anna"}}}});
        EXPECT_EQ(DSMigrator::copyHashPassword(user, *source, *target), copied);
        if (copied) {
            EXPECT_EQ(contentsOf(Path("/private/var/db/shadow/hash") / uuid), "hash");
        }
        if (targetHasOne) {
            EXPECT_EQ(contentsOf(Path("/private/var/db/shadow/hash") / uuid), "target's");
        }
    }
    EXPECT_FALSE(files::isPresent("/private/var/db/shadow/anna"));
}

} // namespace
} // namespace portavo
