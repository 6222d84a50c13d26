#include "engine/request/PVMigrationRequest.h"
#include "paths/PVPathGrouping.h"
#include "platform/base/text/Localization.h"
#include "platform/files/Files.h"
#include "service/client/tree/PVDralCustomizeTree_Client.h"
#include "service/client/tree/TreeFixtures.h"
#include "support/ScratchRoot.h"
#include "support/Testing.h"

namespace portavo::test {
namespace {

using Node = PVCustomizeTreeNode_Client;
using State = PVCustomizeTreeNodeState;
using Type = PVCustomizeTreeNodeType;
using Tree = PVDralCustomizeTree_Client;

std::vector<std::string> names(const std::shared_ptr<Node>& parent) {
    std::vector<std::string> all;
    for (const auto& child : parent->childNodesCopy())
        all.push_back(child->name.get());
    return all;
}

/// A tree of a source with the users anna and ben, onto a target with the account carla.
class DralCustomizeTreeTest : public ::testing::Test {
protected:
    void SetUp() override {
        target = DictionaryMirror::make(
            {{"primaryIdentifier", Value("TARGET")}, {"freeSpace", Value(std::int64_t{1} << 30)}},
            {userDictionary("carla", "Carla", 501)});
    }
    void TearDown() override { DeviceManagement::replace(nullptr); }

    std::shared_ptr<Tree> build(std::vector<Dictionary> users = {}, std::uint64_t items = 0xff,
                                PVMigrationServerType type = PVMigrationServerType::Client,
                                bool simple = false) {
        if (users.empty())
            users = {userDictionary("anna", "Anna", 501), userDictionary("ben", "Ben", 502)};
        source = DictionaryMirror::make(
            {{"migratableItemsSupported", Value(static_cast<std::int64_t>(items))}}, users, type);
        auto tree = Tree::create();
        tree->setSourceSystem(source);
        tree->setTargetSystem(target);
        tree->setSizingBridge(bridge);
        tree->simpleModeTree.set(simple);
        tree->generateTree();
        tree->addUsers(source->clientUsers());
        drainMainQueue();
        return tree;
    }

    std::shared_ptr<DictionaryMirror> source;
    std::shared_ptr<DictionaryMirror> target;
    std::shared_ptr<FakeSizingBridge> bridge = std::make_shared<FakeSizingBridge>();
};

TEST_F(DralCustomizeTreeTest, RowsComeInTheirOrderAndUsersSortAmongThem) {
    auto tree = build();
    EXPECT_EQ(names(tree->root.get()),
              (std::vector<std::string>{"USER_CHOICE_MIGRATE_APPS", "Anna", "Ben",
                                        "USER_CHOICE_MIGRATE_FILES_N_FOLDERS",
                                        "USER_CHOICE_MIGRATE_SETTINGS"}));
    EXPECT_EQ(names(tree->settings()), (std::vector<std::string>{"USER_CHOICE_MIGRATE_MACHINE",
                                                                 "USER_CHOICE_MIGRATE_PRINTERS",
                                                                 "USER_CHOICE_MIGRATE_NETWORK"}));
    EXPECT_FALSE(tree->serverData());
    EXPECT_FALSE(tree->library()->parent());
    EXPECT_EQ(tree->network()->size.get(), 23460u);
    EXPECT_TRUE(tree->applications()->userEditable.get());
    EXPECT_EQ(tree->appropriateUserNode(), tree->root.get());

    auto simple = build({}, 0xff, PVMigrationServerType::Client, true);
    EXPECT_EQ(
        names(simple->root.get()),
        (std::vector<std::string>{"USER_CHOICE_MIGRATE_DOCUMENTS_DATA", "USER_CHOICE_MIGRATE_APPS",
                                  "USER_CHOICE_MIGRATE_SETTINGS"}));
    EXPECT_EQ(names(simple->documentsAndData()),
              (std::vector<std::string>{"Anna", "Ben", "USER_CHOICE_MIGRATE_FILES_N_FOLDERS"}));
    EXPECT_EQ(simple->treeNodeWithUser("UUID-ben")->name.get(), "Ben");
    EXPECT_FALSE(simple->treeNodeWithUser("UUID-nobody"));
}

TEST_F(DralCustomizeTreeTest, AServerOrASourceThatCannotAnswerAllowsNoEdits) {
    struct Case {
        PVMigrationServerType type;
        bool hasServerRow;
    };
    for (const auto& [type, hasServerRow] : {Case{PVMigrationServerType::SelfContained, true},
                                             Case{PVMigrationServerType::NotEvaluated, false}}) {
        auto tree = build({}, 0xff, type);
        EXPECT_EQ(bool(tree->serverData()), hasServerRow);
        for (const auto& row : {tree->applications(), tree->settings(), tree->machine(),
                                tree->fsRoot(), tree->treeNodeWithUser("UUID-anna")})
            EXPECT_FALSE(row->userEditable.get()) << row->name.get();
        // The daemon is asked once, not for every row.
        tree->sizingCompletedForUserWithUUID("UUID-anna", Tree::ExcludablePaths{{"Documents/", 5}});
        tree->addUser(source->user(1));
        EXPECT_EQ(source->serverTypeQuestions.load(), 1);
        EXPECT_FALSE(
            tree->treeNodeWithUser("UUID-anna")->childNodesCopy().front()->userEditable.get());
    }
}

TEST_F(DralCustomizeTreeTest, UsersThatCannotMigrateStartOffAndDoNotCount) {
    auto tree = build({userDictionary("anna", "Anna", 501, {{"cryptwell", Value(true)}}),
                       userDictionary("ben", "Ben", 502)});
    const auto anna = tree->treeNodeWithUser("UUID-anna");
    EXPECT_EQ(anna->userSelected.get(), State::Off);
    EXPECT_FALSE(anna->userEditable.get());
    EXPECT_TRUE(anna->selectionDisabled.get());
    EXPECT_TRUE(tree->treeNodeWithUser("UUID-ben")->userEditable.get());

    auto noUsers = build({}, 0xff & ~0x2, PVMigrationServerType::Client, true);
    EXPECT_EQ(noUsers->documentsAndData()->userEditable.get(), false);
    for (const auto& name : {"UUID-anna", "UUID-ben"}) {
        const auto row = noUsers->treeNodeWithUser(name);
        EXPECT_EQ(row->userSelected.get(), State::Off);
        EXPECT_TRUE(row->selectionDisabled.get());
    }
}

TEST_F(DralCustomizeTreeTest, AManagedComputerTakesNoSettings) {
    DeviceManagement::replace(std::make_shared<FakeDeviceManagement>(true));
    auto tree = build();
    for (const auto& row : {tree->settings(), tree->machine(), tree->network(), tree->printers()}) {
        EXPECT_EQ(row->userSelected.get(), State::Off) << row->name.get();
        EXPECT_FALSE(row->userEditable.get());
        EXPECT_EQ(row->sizeTextColor(), PVTreeColors::disabledControlText);
    }
    EXPECT_EQ(tree->settings()->extraInfo.get(), localized("USER_CHOICE_IS_MANAGED"));
    EXPECT_FALSE(tree->migrationRequest()->copiesMachineSettings.get());
}

TEST_F(DralCustomizeTreeTest, AUsersSizingAddsItsFolderRowsOnceInTheirOrder) {
    auto tree = build();
    const Tree::ExcludablePaths paths{{"", 1},          {".Trash/", 0},
                                      {"Movies/", 10},  {"Downloads/", 20},
                                      {"Library/", 30}, {"Documents/", 40}};
    tree->sizingCompletedForUserWithUUID("UUID-anna", paths);
    tree->sizingCompletedForUserWithUUID("UUID-anna", Tree::ExcludablePaths{{"Extra/", 1}});
    tree->sizingCompletedForUserWithUUID("UUID-nobody", paths);
    drainMainQueue();
    const auto anna = tree->treeNodeWithUser("UUID-anna");
    EXPECT_EQ(names(anna), (std::vector<std::string>{"Library", "Documents", "Downloads", "Movies",
                                                     localized(".__REST_OF_DATA__")}));
    EXPECT_FALSE(anna->childNodesCopy().front()->userEditable.get());
    EXPECT_EQ(anna->size.get(), 1u); // the later sizing's sum, then its selected rows
    EXPECT_TRUE(anna->sizeIsAvailable.get());

    // Library cannot be left out: a mixed user row switches it back on.
    const auto library = anna->childNodesCopy().front();
    const auto downloads = anna->childWithRepresentedObject(std::string("Downloads/"));
    Queue::main().sync([&] { library->userSelected.set(State::Off); });
    Queue::main().sync([&] { downloads->userSelected.set(State::Off); });
    drainMainQueue();
    EXPECT_EQ(anna->userSelected.get(), State::Mixed);
    EXPECT_EQ(library->userSelected.get(), State::On);
    EXPECT_EQ(anna->size.get(), 30u + 10u + 40u + 1u);
}

TEST_F(DralCustomizeTreeTest, GroupingSizesSetTheirRowsAndCountsAddUp) {
    auto tree = build();
    tree->sizingCompletedForPathGroup(PVPathGrouping::OtherFiles, 500);
    tree->preliminarySizeForPathGroup(100, 7, PVPathGrouping::Applications);
    tree->preliminarySizeForPathGroup(0, 3, PVPathGrouping::All);
    tree->preliminarySizeForPathGroup(9, 0, PVPathGrouping::Printers);
    tree->sizingCompletedForPathGroup(PVPathGrouping::ServerData, 9); // no row on a client
    drainMainQueue();
    EXPECT_EQ(tree->fsRoot()->size.get(), 500u);
    EXPECT_TRUE(tree->fsRoot()->sizeIsAvailable.get());
    EXPECT_EQ(tree->applications()->localNodeSize.get(), 100u);
    EXPECT_FALSE(tree->applications()->sizeIsAvailable.get());
    EXPECT_EQ(tree->filesProcessed(), 10u);
    EXPECT_EQ(tree->itemCounts().noGroupFiles, 3u);

    tree->preliminarySizeForPathGroup(400, 0, PVPathGrouping::OtherFiles);
    drainMainQueue();
    EXPECT_FALSE(tree->fsRoot()->sizeIsAvailable.get());
    EXPECT_EQ(tree->filesProcessed(), 10u);
}

TEST_F(DralCustomizeTreeTest, AnUnansweredSizeQuestionKeepsAFinalSizeThatCameFirst) {
    auto tree = build();
    tree->sizingCompletedForPathGroup(PVPathGrouping::OtherFiles, 500);
    tree->sizingCompletedForPathGroup(PVPathGrouping::Applications, 70);
    drainMainQueue();
    bridge->answers[PVPathGrouping::Printers] = 12;
    tree->beginAsynchronousSizing();
    drainMainQueue();
    EXPECT_EQ(
        bridge->questions.get(),
        (std::vector{PVPathGrouping::All, PVPathGrouping::Applications, PVPathGrouping::OtherFiles,
                     PVPathGrouping::Settings, PVPathGrouping::Printers}));
    EXPECT_EQ(tree->fsRoot()->size.get(), 500u);
    EXPECT_TRUE(tree->fsRoot()->sizeIsAvailable.get());
    EXPECT_EQ(tree->applications()->localNodeSize.get(), 70u);
    EXPECT_EQ(tree->printers()->size.get(), 12u);
}

TEST_F(DralCustomizeTreeTest, OnlyASelectedUsersUnresolvedConflictBlocksTheRequest) {
    auto tree = build({userDictionary("carla", "Carla B", 501), userDictionary("ben", "Ben", 502)});
    const auto carla = tree->treeNodeWithUser("UUID-carla");
    EXPECT_TRUE(tree->conflictExists());
    EXPECT_EQ(tree->migratableStateDescription(), localized("SOME_USER_HAS_CONFLICT"));
    EXPECT_FALSE(tree->migratableState());

    Queue::main().sync([&] { carla->userSelected.set(State::Off); });
    drainMainQueue();
    EXPECT_FALSE(tree->conflictExists());
    EXPECT_FALSE(tree->migratableStateDescription());

    Queue::main().sync([&] { carla->userSelected.set(State::On); });
    drainMainQueue();
    EXPECT_TRUE(tree->conflictExists());
    source->user(0)->setShouldOverwriteConflictedShortName(true);
    drainMainQueue();
    EXPECT_FALSE(tree->conflictExists());
    EXPECT_TRUE(tree->root.get()->needsAttention.get());

    int told = 0;
    Observation observation = tree->migratableStateChanged.observe([&] { ++told; });
    for (const auto& [free, migratable] : {std::pair{0, true}, std::pair{-1, false}}) {
        tree->freeSpace.set(free);
        EXPECT_EQ(tree->migratableState(), migratable) << free;
    }
    EXPECT_EQ(told, 2);
    EXPECT_TRUE(tree->rebootRequired());
}

TEST_F(DralCustomizeTreeTest, FreeSpaceLosesTheSelectionUnlessSourceAndTargetShareADisk) {
    ScratchRoot root;
    const Path volume = root.addVolume("Old");
    ASSERT_TRUE(files::createFolders(Path("/Volumes/Same/")));
    struct Case {
        std::string sourcePath;
        bool remote;
        std::int64_t total;
        std::int64_t expected;
    };
    const std::int64_t free = std::int64_t{1} << 30;
    for (const auto& [sourcePath, remote, total, expected] :
         {Case{"/Volumes/Same/", false, 100, free}, Case{volume.string(), false, 100, free - 100},
          Case{"/Volumes/Same/", true, 100, free - 100},
          Case{volume.string(), false, free + 5, -5}}) {
        auto tree = build();
        source->setPath(Path(sourcePath));
        source->setIsRemoteSystem(remote);
        target->setPath(Path("/"));
        tree->totalSize.set(static_cast<std::uint64_t>(total));
        EXPECT_EQ(tree->freeSpace.get(), expected) << sourcePath << remote;
    }
}

TEST_F(DralCustomizeTreeTest, TheRequestCarriesTheSelection) {
    target = DictionaryMirror::make(
        {{"primaryIdentifier", Value("TARGET")}},
        {userDictionary("carla", "Carla", 501), userDictionary("tuser", "Test User", 502)});
    auto tree = build({userDictionary("test", "Test User", 501), userDictionary("ben", "Ben", 502),
                       userDictionary("anna", "Anna", 503)});
    tree->sizingCompletedForUserWithUUID(
        "UUID-ben",
        Tree::ExcludablePaths{{"Library/", 1}, {"Downloads/", 2}, {"Movies/", 3}, {"Music/", 4}});
    drainMainQueue();
    const auto ben = tree->treeNodeWithUser("UUID-ben");
    Queue::main().sync([&] {
        ben->childWithRepresentedObject(std::string("Movies/"))->userSelected.set(State::Off);
        ben->childWithRepresentedObject(std::string("Downloads/"))->userSelected.set(State::Off);
        tree->treeNodeWithUser("UUID-anna")->userSelected.set(State::Off);
        tree->network()->userSelected.set(State::Off);
        tree->printers()->userSelected.set(State::Off);
    });
    target->user(0)->setClearPassword("first");
    target->user(1)->setClearPassword("second");
    drainMainQueue();

    const auto request = tree->migrationRequest();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->type.get(), PVRequestType::Traditional);
    EXPECT_TRUE(request->uuid.get() && request->uuid.get()->size() == 36);
    EXPECT_EQ(request->secureTokenUser.get(), "tuser");
    EXPECT_TRUE(request->copiesMachineSettings.get());
    EXPECT_TRUE(request->copiesTimeZoneSettings.get());
    EXPECT_FALSE(request->copiesNetworkSettings.get());
    EXPECT_FALSE(request->copiesPrinterSettings.get());
    EXPECT_TRUE(request->copiesUsers.get());
    EXPECT_TRUE(request->copiesHomeDirectories.get());
    EXPECT_EQ(request->fileGroupingPaths(),
              (std::vector{PVPathGrouping::OtherFiles, PVPathGrouping::Applications,
                           PVPathGrouping::Settings}));
    const auto entries = request->userEntries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].nonConflictingShortName, "tuser");
    EXPECT_EQ(entries[1].excludedPaths, (std::vector<std::string>{"Downloads/", "Movies/"}));
    EXPECT_NE(tree->migrationRequest()->uuid.get(), request->uuid.get());

    // One onto one with the overwrite option needs exactly one account on the target.
    tree->isOneToOneMigration.set(true);
    source->user(0)->setShouldOverwriteConflictedShortName(true);
    EXPECT_FALSE(tree->migrationRequest()->userEntries()[0].nonConflictingShortName);

    Queue::main().sync([&] { tree->printers()->userSelected.set(State::On); });
    drainMainQueue();
    EXPECT_EQ(tree->migrationRequest()->fileGroupingPaths(),
              (std::vector{PVPathGrouping::OtherFiles, PVPathGrouping::Applications,
                           PVPathGrouping::Settings, PVPathGrouping::Printers}));
}

TEST_F(DralCustomizeTreeTest, ATreeWithoutARequestClassMakesNoRequest) {
    class Bare : public PVCustomizeTree_Client {};
    auto bare = std::make_shared<Bare>();
    bare->setTargetSystem(target);
    EXPECT_FALSE(bare->migrationRequest());
}

TEST_F(DralCustomizeTreeTest, GeneratingAgainTearsTheOldRowsDown) {
    auto tree = build();
    const auto oldApplications = tree->applications();
    const auto oldRoot = tree->root.get();
    tree->generateTree();
    drainMainQueue();
    EXPECT_TRUE(oldRoot->isLeaf());
    EXPECT_FALSE(oldApplications->parent());
    EXPECT_NE(tree->applications(), oldApplications);
    tree->addUsers(source->clientUsers());
    drainMainQueue();
    EXPECT_EQ(names(tree->root.get()).size(), 5u);
}

} // namespace
} // namespace portavo::test
