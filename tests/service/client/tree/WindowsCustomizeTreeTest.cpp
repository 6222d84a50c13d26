#include "platform/base/text/Localization.h"
#include "service/client/tree/PVWindowsCustomizeTree_Client.h"
#include "service/client/tree/TreeFixtures.h"
#include "support/Testing.h"
#include "windows/PVWindowsMigrationRequest.h"

namespace portavo::test {
namespace {

using Node = PVCustomizeTreeNode_Client;
using State = PVCustomizeTreeNodeState;
using Type = PVCustomizeTreeNodeType;
using Tree = PVWindowsCustomizeTree_Client;
using SizeType = PVWindowsCustomPathSizeType;

std::vector<std::string> names(const std::shared_ptr<Node>& parent) {
    std::vector<std::string> all;
    for (const auto& child : parent->childNodesCopy())
        all.push_back(child->name.get());
    return all;
}

std::shared_ptr<Node> child(const std::shared_ptr<Node>& parent, std::string_view name) {
    for (const auto& row : parent->childNodesCopy())
        if (row->name.get() == name)
            return row;
    ADD_FAILURE() << "no row " << name;
    return Node::create();
}

std::vector<std::string> componentNames(const Array& entries) {
    std::vector<std::string> all;
    for (const Value& entry : entries) {
        const auto read = PVWindowsComponentEntry::fromValue(entry);
        all.push_back(read ? read->component->name() : "<not a component>");
    }
    return all;
}

std::vector<std::string> componentNames(const std::vector<PVWindowsComponentEntry>& entries) {
    std::vector<std::string> all;
    for (const auto& entry : entries)
        all.push_back(entry.component->name() +
                      (entry.diskName ? " on " + *entry.diskName : std::string()));
    return all;
}

/// A PC with a drive C: and a disk "Data": Anna with documents, two mail accounts in a
/// container and pictures the PC has not sized; Ben with nothing; Carl, who must log in on the
/// PC first. Its system drive has shared users and a container of two folders.
class WindowsCustomizeTreeTest : public ::testing::Test {
protected:
    void SetUp() override {
        target = DictionaryMirror::make(
            {{"primaryIdentifier", Value("TARGET")}, {"freeSpace", Value(std::int64_t{1} << 30)}},
            {userDictionary("dora", "Dora", 501)});
    }

    std::shared_ptr<Tree> build(Dictionary keys = {{"driveLetter", Value("C:")}},
                                std::optional<Array> systemComponents = std::nullopt) {
        const Array anna{
            pcComponent("Documents", 1, "Documents", 50),
            pcComponent("MailAccounts", 2, "Mail", 15,
                        {pcComponent("MailAccount", 3, "work", 7),
                         pcComponent("MailAccount", 4, "home", 8)},
                        true),
            pcComponent("Pictures", 5, "Pictures", std::nullopt),
            pcComponent("Movies", -1, "Movies", std::nullopt),
        };
        const Array components = systemComponents.value_or(Array{
            pcComponent("UsersShared", 10, "Public", 100),
            pcComponent("FolderGrouping", 11, "Projects", std::nullopt,
                        {pcComponent("FolderGrouping", 12, "Plans", 5),
                         pcComponent("FolderGrouping", 13, "Drafts", std::nullopt)},
                        true),
            pcComponent("OtherDisk", 20, "Data", 1000,
                        {pcComponent("FolderGrouping", 21, "Photos", 400,
                                     {pcComponent("FolderGrouping", 22, "2019", 400)}),
                         pcComponent("Music", 23, "Music", 600)}),
        });
        source = WindowsMirror::make(
            std::move(keys),
            {pcUserDictionary("anna", "Anna Berg", "S-1-anna", anna),
             pcUserDictionary("ben", "Ben Berg", "S-1-ben", {}),
             pcUserDictionary("carl", "Carl Berg", "S-1-carl",
                              {pcComponent("Documents", 6, "Documents", 30)}, false)},
            components);
        auto tree = Tree::create();
        tree->setSourceSystem(source);
        tree->setTargetSystem(target);
        tree->setSizingBridge(bridge);
        tree->generateTree();
        tree->addUsers(source->clientUsers());
        drainMainQueue();
        return tree;
    }
    void select(const std::shared_ptr<Node>& row, State state) {
        Queue::main().sync([&] { row->userSelected.set(state); });
        drainMainQueue();
    }

    std::shared_ptr<WindowsMirror> source;
    std::shared_ptr<DictionaryMirror> target;
    std::shared_ptr<FakeSizingBridge> bridge = std::make_shared<FakeSizingBridge>();
};

TEST_F(WindowsCustomizeTreeTest, RowsComeInTheirOrderAndStartAsTheUsersAllow) {
    const auto tree = build();
    const std::string users = localized("USER_CHOICE_MIGRATE_USERS");
    const std::string disk = localized("FILES_FROM_X", "Data");
    EXPECT_EQ(names(tree->root.get()),
              (std::vector<std::string>{
                  users, localized("USER_CHOICE_MIGRATE_OTHER_FILES_ON_X", "C:"), disk}));
    EXPECT_EQ(tree->appropriateUserNode(), tree->users());
    EXPECT_TRUE(tree->rebootRequired());
    EXPECT_EQ(tree->users()->type.get(), Type::WindowsUserGroup);

    // Users: those who can be brought start on; Carl must log in on the PC first.
    EXPECT_EQ(names(tree->users()),
              (std::vector<std::string>{"Anna Berg", "Ben Berg", "Carl Berg"}));
    const auto anna = child(tree->users(), "Anna Berg");
    const auto ben = child(tree->users(), "Ben Berg");
    const auto carl = child(tree->users(), "Carl Berg");
    EXPECT_EQ(anna->userSelected.get(), State::On);
    EXPECT_TRUE(anna->userEditable.get());
    EXPECT_EQ(carl->userSelected.get(), State::Off);
    EXPECT_FALSE(carl->enabled.get());
    EXPECT_FALSE(carl->userEditable.get());
    EXPECT_EQ(carl->extraInfo.get(), localized("LOGIN_TO_TRANSFER_SMALL"));
    // Nothing of his can be chosen, which would choose him.
    const auto carlsDocuments = child(carl, localized("USER_CHOICE_MIGRATE_DOCUMENTS"));
    EXPECT_EQ(carlsDocuments->userSelected.get(), State::Off);
    EXPECT_FALSE(carlsDocuments->enabled.get());
    EXPECT_FALSE(carlsDocuments->userEditable.get());
    EXPECT_TRUE(tree->someUserNeedsToLogin.get());
    // Nothing to size for Ben, so his size is there at once.
    EXPECT_EQ(ben->size.get(), 0u);
    EXPECT_TRUE(ben->sizeIsAvailable.get());

    // A container stands for its children and carries no component of its own.
    const auto mail = child(anna, localized("USER_CHOICE_MIGRATE_MAIL_ACCOUNTS"));
    EXPECT_TRUE(std::holds_alternative<std::monostate>(mail->representedObject.get()));
    EXPECT_EQ(names(mail), (std::vector<std::string>{"work", "home"}));

    // The other disk starts off and shows its first-level parts only.
    const auto data = tree->otherDiskNodes().at(0);
    EXPECT_EQ(data->name.get(), disk);
    EXPECT_EQ(data->userSelected.get(), State::Off);
    EXPECT_EQ(names(data),
              (std::vector<std::string>{"Photos", localized("USER_CHOICE_MIGRATE_MUSIC")}));
    EXPECT_TRUE(child(data, "Photos")->isLeaf());
    EXPECT_EQ(child(data, "Photos")->userSelected.get(), State::Off);

    // A user that an earlier migration brought over starts off, but may be chosen.
    const auto again = Tree::create();
    again->setSourceSystem(source);
    again->setTargetSystem(target);
    again->setSizingBridge(bridge);
    again->generateTree();
    again->addUser(std::dynamic_pointer_cast<PVWindowsUser_Client>(source->clientUsers()[0]), true);
    drainMainQueue();
    const auto before = again->users()->childNodesCopy().at(0);
    EXPECT_EQ(before->userSelected.get(), State::Off);
    EXPECT_TRUE(before->userEditable.get());
}

TEST_F(WindowsCustomizeTreeTest, ADriveWithoutLetterOrComponentsAndCustomFiles) {
    // No letter: the drive is named in words. No component of its own: no row for it.
    bridge->hasCustomPaths = true;
    const auto tree = build({}, Array{pcComponent("OtherDisk", 20, "Data", 1000)});
    EXPECT_EQ(
        tree->systemLevelComponents()->name.get(),
        localized("USER_CHOICE_MIGRATE_OTHER_FILES_ON_X", localized("USER_CHOICE_SYSTEM_DRIVE")));
    const std::string custom = localized("USER_CHOICE_MIGRATION_CUSTOM_FILES");
    EXPECT_EQ(names(tree->root.get()),
              (std::vector<std::string>{localized("USER_CHOICE_MIGRATE_USERS"),
                                        localized("FILES_FROM_X", "Data"), custom}));
    // Custom files are the daemon's to decide, for each user too, last.
    EXPECT_FALSE(tree->customPaths()->userEditable.get());
    EXPECT_TRUE(tree->customPaths()->selectionDisabled.get());
    EXPECT_EQ(tree->userCustomPaths().size(), 3u);
    const auto ben = child(tree->users(), "Ben Berg");
    EXPECT_EQ(names(ben), (std::vector<std::string>{custom}));
    EXPECT_EQ(ben->userSelected.get(), State::On);
    EXPECT_EQ(tree->userCustomPaths().back()->userSelected.get(), State::Off);
}

TEST_F(WindowsCustomizeTreeTest, TheRequestHoldsWhatIsSelected) {
    const auto tree = build();
    const auto anna = child(tree->users(), "Anna Berg");
    select(child(anna, localized("USER_CHOICE_MIGRATE_PICTURES")), State::Off);
    const auto data = tree->otherDiskNodes().at(0);
    select(child(data, localized("USER_CHOICE_MIGRATE_MUSIC")), State::On);
    EXPECT_EQ(anna->userSelected.get(), State::Mixed);

    const auto made = tree->migrationRequest();
    const auto request = std::dynamic_pointer_cast<PVWindowsMigrationRequest>(made);
    ASSERT_NE(request, nullptr);
    EXPECT_EQ(request->type.get(), PVRequestType::Windows);
    EXPECT_EQ(request->destinationPath.get(), "/");
    EXPECT_EQ(request->sourceSystemLongTermIdentifier.get(), source->longTermIdentifier());

    // Anna's chosen components, the container's accounts in its place; Ben with none; Carl not
    // at all.
    const auto users = request->usersToTransfer();
    ASSERT_EQ(users.size(), 2u);
    const auto annaEntry = users[0]->get();
    EXPECT_EQ(annaEntry.oldShortName, "anna");
    EXPECT_EQ(annaEntry.oldLongName, "Anna Berg");
    EXPECT_EQ(componentNames(annaEntry.selectedComponents),
              (std::vector<std::string>{"Documents", "work", "home", "Movies"}));
    EXPECT_EQ(users[1]->get().oldShortName, "ben");
    EXPECT_TRUE(users[1]->get().selectedComponents.empty());

    // The system drive's container goes as its components; of the disk, the chosen part, with
    // the disk's name.
    EXPECT_EQ(componentNames(request->systemComponentDicts()),
              (std::vector<std::string>{"Public", "Plans", "Drafts"}));
    EXPECT_EQ(componentNames(request->otherDiskComponentDicts()),
              (std::vector<std::string>{"Music on Data"}));
    EXPECT_FALSE(request->copiesCustomFiles.get());
}

TEST_F(WindowsCustomizeTreeTest, SizesOfComponentsAndCustomPathsReachTheirRows) {
    bridge->hasCustomPaths = true;
    bridge->componentSizes = {{5, 70}};
    const auto tree = build();
    const auto anna = child(tree->users(), "Anna Berg");
    const auto carl = child(tree->users(), "Carl Berg");
    LogCapture log;
    tree->beginAsynchronousSizing();
    // The deferred components are asked for one at a time, after the sizing has begun.
    ASSERT_TRUE(eventually([&] { return bridge->componentQuestions.get().size() == 2; }));
    drainMainQueue();

    // Custom paths are sized for the computer and then for each user; each component that the
    // PC left unsized is asked for, but one without a usable identifier.
    using Start = std::pair<SizeType, std::optional<std::string>>;
    EXPECT_EQ(bridge->customPathStarts.get(),
              (std::vector<Start>{{SizeType::SystemToSystem, std::nullopt},
                                  {SizeType::SystemToUser, std::nullopt},
                                  {SizeType::UserToUser, "S-1-anna"},
                                  {SizeType::UserToSystem, "S-1-anna"},
                                  {SizeType::UserToUser, "S-1-ben"},
                                  {SizeType::UserToSystem, "S-1-ben"},
                                  {SizeType::UserToUser, "S-1-carl"},
                                  {SizeType::UserToSystem, "S-1-carl"}}));
    EXPECT_EQ(bridge->componentQuestions.get(), (std::vector<std::int64_t>{5, 13}));
    EXPECT_TRUE(log.contains("Requesting size for deferred component"));
    const auto pictures = child(anna, localized("USER_CHOICE_MIGRATE_PICTURES"));
    EXPECT_EQ(pictures->size.get(), 70u);
    EXPECT_TRUE(pictures->sizeIsAvailable.get());
    // Unanswered, a row keeps no size.
    const auto drafts = child(child(tree->systemLevelComponents(), "Projects"), "Drafts");
    EXPECT_FALSE(drafts->size.get());

    // A preliminary size shows, and the final one completes the row.
    const auto documents = child(anna, localized("USER_CHOICE_MIGRATE_DOCUMENTS"));
    tree->preliminarySizeForComponent(20, 1);
    drainMainQueue();
    EXPECT_EQ(documents->size.get(), 20u);
    EXPECT_FALSE(documents->sizeIsAvailable.get());
    tree->sizingCompletedForComponent(1, 60);
    drainMainQueue();
    EXPECT_EQ(documents->size.get(), 60u);
    EXPECT_TRUE(documents->sizeIsAvailable.get());
    EXPECT_TRUE(log.contains("Received size 60 for component with ID 1"));

    // The custom files outside the users add up the selected users' share.
    tree->sizingCompletedForCustomPathType(SizeType::SystemToSystem, std::nullopt, 5);
    tree->sizingCompletedForCustomPathType(SizeType::UserToSystem, "S-1-anna", 10);
    tree->preliminarySizeForCustomPaths(20, SizeType::UserToSystem, "S-1-ben");
    tree->sizingCompletedForCustomPathType(SizeType::UserToSystem, "S-1-carl", 1000);
    drainMainQueue();
    EXPECT_EQ(tree->customPaths()->size.get(), 35u);
    EXPECT_FALSE(tree->customPaths()->sizeIsAvailable.get());
    tree->sizingCompletedForCustomPathType(SizeType::UserToSystem, "S-1-ben", 20);
    drainMainQueue();
    EXPECT_TRUE(tree->customPaths()->sizeIsAvailable.get());
    select(anna, State::Off);
    EXPECT_EQ(tree->customPaths()->size.get(), 25u);
    select(carl, State::On);
    EXPECT_EQ(tree->customPaths()->size.get(), 1025u);

    // A user's custom files: what goes to every user, and what is the user's own.
    tree->sizingCompletedForCustomPathType(SizeType::SystemToUser, std::nullopt, 3);
    tree->sizingCompletedForCustomPathType(SizeType::UserToUser, "S-1-anna", 4);
    drainMainQueue();
    const auto rows = tree->userCustomPaths();
    EXPECT_EQ(rows[0]->size.get(), 7u);
    EXPECT_TRUE(rows[0]->sizeIsAvailable.get());
    EXPECT_EQ(rows[1]->size.get(), 3u);
    EXPECT_FALSE(rows[1]->sizeIsAvailable.get());
    EXPECT_TRUE(tree->migrationRequest() != nullptr);
    EXPECT_TRUE(std::dynamic_pointer_cast<PVWindowsMigrationRequest>(tree->migrationRequest())
                    ->copiesCustomFiles.get());
}

} // namespace
} // namespace portavo::test
