#include "accounts/PVUIDGIDTranslator.h"

#include "engine/request/PVMigrationRequest.h"
#include "platform/base/Exception.h"
#include "support/ListedSystem.h"
#include "support/Testing.h"

#include <thread>

namespace portavo::test {
namespace {

using Accounts = std::vector<ListedSystem::Account>;
using ID = PVUIDGIDTranslator::ID;
using Translation = PVUIDGIDTranslator::Translation;

constexpr ID nobody = 4'294'967'294;

struct Migration {
    Migration(const Accounts& sourceUsers, const Accounts& targetUsers,
              const Accounts& targetGroups = {{"staff", 20}})
        : source(std::make_shared<ListedSystem>(sourceUsers)),
          target(std::make_shared<ListedSystem>(targetUsers, targetGroups)) {
        request->sourceSystem.set(source);
        request->targetSystem.set(target);
        translator.setOverwriteUsernames({});
    }

    std::shared_ptr<ListedSystem> source;
    std::shared_ptr<ListedSystem> target;
    std::shared_ptr<PVMigrationRequest> request = PVMigrationRequest::create();
    PVUIDGIDTranslator& translator = *request->uidgidTranslator();
};

TEST(IDTranslator, GivesEachSourceUserTheRightUID) {
    struct Case {
        std::string name;
        Accounts source{};
        Accounts target{};
        std::vector<std::pair<ID, ID>> translations{};
        std::optional<PVUserEntry> entry{};
        std::vector<std::string> overwritten{};
    };
    const Case cases[] = {
        {"a free id is kept", {{"anna", 510}}, {{"bob", 501}}, {{510, 510}}},
        {"a taken id moves to the first free one, and that is then taken too",
         {{"anna", 501}, {"carl", 502}},
         {{"bob", 501}, {"dora", 503}},
         {{501, 502}, {502, 504}, {501, 502}}},
        {"a namesake who stays keeps the id", {{"anna", 501}}, {{"anna", 501}}, {{501, 502}}},
        {"a replaced namesake hands the id over",
         {{"anna", 510}},
         {{"anna", 501}},
         {{510, 501}},
         PVUserEntry{.oldShortName = "anna", .replacePrevious = true},
         {"anna"}},
        {"a user who replaces another account leaves the namesake's id alone",
         {{"anna", 510}},
         {{"anna", 501}, {"bob", 502}},
         {{510, 510}},
         PVUserEntry{
             .oldShortName = "anna", .replacePrevious = true, .nonConflictingShortName = "bob"},
         {"anna", "bob"}},
        {"a renamed person does not become the system account of the old name",
         {{"www", 510}},
         {{"www", 70}},
         {{510, 510}},
         PVUserEntry{.oldShortName = "www", .newShortName = "walter"}},
        {"a system account finds its namesake", {{"www", 450}}, {{"www", 470}}, {{450, 470}}},
        {"unless that id is handed out",
         {{"www", 450}},
         {{"www", 470}, {"mail", 450}},
         {{470, 470}, {450, 1}}},
        {"one without a namesake keeps even a taken id", {{"www", 88}}, {{"mail", 88}}, {{88, 88}}},
        {"500 is sought among the system's ids", {}, {{"old", 500}}, {{500, 1}}},
        {"nobody stays nobody", {{"nobody", nobody}}, {{"nobody", nobody}}, {{nobody, nobody}}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        Migration migration(test.source, test.target);
        if (test.entry)
            migration.request->setUsersToTransfer({makeShared(*test.entry)});
        migration.translator.setOverwriteUsernames(test.overwritten);
        for (const auto& [from, to] : test.translations)
            EXPECT_EQ(migration.translator.translatedUID(from, 20).uid, to);
    }
}

TEST(IDTranslator, AFreedUIDCanBeKeptButRootsIsNeverFreed) {
    Migration migration({{"anna", 501}}, {{"bob", 501}});
    migration.translator.deletedUIDFromSystem(501);
    migration.translator.deletedUIDFromSystem(0);
    EXPECT_EQ(migration.translator.existingUIDs(), std::set<ID>{0});
    EXPECT_EQ(migration.translator.translatedUID(501, 20).uid, 501u);
}

TEST(IDTranslator, OnlyAPersonsOwnGroupBecomesStaff) {
    Migration migration({}, {});
    auto& translator = migration.translator;
    EXPECT_EQ(translator.translatedUID(502, 501).gid, 501u);
    EXPECT_EQ(translator.translatedUID(501, 501).gid, 20u);
    EXPECT_EQ(translator.translatedUID(502, 501).gid, 20u);
    EXPECT_EQ(translator.translatedUID(70, 70).gid, 70u);
    EXPECT_EQ(translator.translatedUID(nobody, nobody).gid, nobody);
    EXPECT_EQ(translator.translatedUID(0, 80), (Translation{0, 0}));
    EXPECT_EQ(translator.translatedGID(80), 80u);

    Migration withoutStaff({}, {}, {});
    EXPECT_EQ(withoutStaff.translator.translatedUID(501, 501).gid, 501u);
}

TEST(IDTranslator, AFullRangeGivesNoUIDButStillTheGroup) {
    Migration migration({}, {});
    std::set<ID> taken;
    for (ID uid = 0; uid <= 500; ++uid)
        taken.insert(uid);
    migration.translator.setExistingUIDs(taken);
    EXPECT_EQ(migration.translator.translatedUID(500, 80), (Translation{std::nullopt, 80}));
    EXPECT_FALSE(migration.translator.uidTranslationTable().contains(500));
}

TEST(IDTranslator, RefusesToDecideBlind) {
    auto request = PVMigrationRequest::create();
    auto& translator = *request->uidgidTranslator();
    EXPECT_THROW(translator.translatedUID(0, 0), Exception);

    request->targetSystem.set(std::make_shared<ListedSystem>(Accounts{}));
    EXPECT_EQ(translator.translatedUID(0, 0).uid, 0u);
    EXPECT_THROW(translator.translatedUID(501, 20), Exception);
}

TEST(IDTranslator, KnownIDsCostNoLookUpAndNoLogLine) {
    Migration migration({{"anna", 501}}, {{"bob", 501}});
    const Translation first = migration.translator.translatedUID(501, 501);
    migration.source->lookUps = migration.target->lookUps = 0;
    LogCapture log;
    EXPECT_EQ(migration.translator.translatedUID(501, 501), first);
    EXPECT_EQ(migration.source->lookUps + migration.target->lookUps, 0);
    EXPECT_EQ(log.text(), "");
}

TEST(IDTranslator, ConcurrentSearchesNeverShareAUID) {
    Accounts residents;
    for (ID uid = 501; uid < 533; ++uid)
        residents.push_back({fmt::format("resident{}", uid), uid});
    Migration migration({}, residents);
    {
        std::vector<std::jthread> copiers;
        for (const auto& resident : residents)
            copiers.emplace_back([&] { migration.translator.translatedUID(resident.id, 20); });
    }
    std::set<ID> given;
    for (const auto& [from, to] : migration.translator.uidTranslationTable())
        given.insert(to);
    EXPECT_EQ(given.size(), residents.size() + 1);
}

TEST(IDTranslator, DecisionsSurviveTheArchiveAndAChangedTarget) {
    Migration migration({{"anna", 501}}, {{"bob", 501}});
    migration.translator.setOverwriteUsernames({"carl"});
    migration.translator.translatedUID(501, 501);

    const auto resumed = must(PVMigrationRequest::decode(must(archive::decode(
        archive::encode(migration.request->encode()), PVMigrationRequest::archiveClasses()))));
    auto& translator = *resumed->uidgidTranslator();
    EXPECT_EQ(translator.encode(), migration.translator.encode());

    resumed->targetSystem.set(
        std::make_shared<ListedSystem>(Accounts{{"bob", 501}, {"anna", 502}}));
    EXPECT_EQ(translator.existingUIDs(), (std::set<ID>{0, 501, 502}));
    EXPECT_EQ(translator.translatedUID(501, 501), (Translation{502, 20}));
}

} // namespace
} // namespace portavo::test
