#include "engine/manager/ManagerFixture.h"
#include "platform/base/text/Localization.h"
#include "windows/PVWindowsComponent.h"
#include "windows/PVWindowsMigrationRequest.h"

namespace portavo::test {
namespace {

using Type = PVWindowsComponentType;
using Request = PVWindowsMigrationRequest;

std::shared_ptr<PVWindowsComponent> component(Type type, std::int64_t identifier, std::string name,
                                              std::optional<Dictionary> attributes = {}) {
    return std::make_shared<PVWindowsComponent>(type, identifier, std::move(name),
                                                1000 + identifier, Value(), std::move(attributes));
}

/// A user's settings as the agent sends them, inside a container, with two saved networks.
std::shared_ptr<PVWindowsComponent> settingsWithNetworks() {
    const Array profiles{
        Dictionary{{"Ssid", "Home"}, {"Password", "wifi-secret-1"}, {"SecurityType", "WPA2"}},
        Dictionary{{"Ssid", "Cafe"}, {"SecurityType", "Open"}},
        Dictionary{{"Ssid", "Work"}, {"Password", "wifi-secret-2"}, {"AutoConnect", true}},
    };
    auto settings = component(Type::UserSettings, 21, "Settings",
                              Dictionary{{"Saved Wi-Fi Profiles", profiles}, {"Theme", "dark"}});
    auto holder = component(Type::FolderGrouping, 20, "Holder");
    holder->addSubcomponent(settings);
    holder->setIsContainer(true);
    return holder;
}

std::shared_ptr<Request> pcRequest(const std::string& uuid) {
    const auto request = Request::create();
    request->uuid.set(uuid);
    request->destinationPath.set("/");
    request->copiesCustomFiles.set(true);
    request->setSystemComponentDicts({{component(Type::UsersShared, 30, "Public"), std::nullopt}});
    request->setOtherDiskComponentDicts({{component(Type::OtherDisk, 40, "D"), "D"}});
    PVUserEntry entry;
    entry.oldShortName = "ann";
    entry.newShortName = "ann";
    entry.newLongName = "Ann Example";
    entry.clearPassword = "account-secret";
    entry.selectedComponents = {
        Dictionary{{"component", component(Type::Documents, 10, "Documents")->toValue()}},
        Dictionary{{"component", settingsWithNetworks()->toValue()}},
    };
    entry.importParameters = PVUserEntry::ImportParameters{
        Array{Dictionary{{"nimbrel", Dictionary{{"Password", "cloud-secret"}}}}},
        {{16, Array{Dictionary{{"Password", "import-secret"}}}}}};
    request->setUsersToTransfer({makeShared(std::move(entry))});
    return request;
}

std::shared_ptr<PVWindowsComponent> selected(const PVUserEntry& entry, std::size_t index) {
    return PVWindowsComponent::fromValue(entry.selectedComponents.at(index)["component"]);
}

TEST(WindowsRequest, ANewOneIsOfTheWindowsTypeAndChoosesNothing) {
    const auto request = Request::create();
    EXPECT_EQ(request->type.get(), PVRequestType::Windows);
    EXPECT_TRUE(request->systemComponentDicts().empty());
    EXPECT_TRUE(request->otherDiskComponentDicts().empty());
    const Dictionary exported = request->exportQPCDict();
    EXPECT_EQ(lookUp(exported, "copiesCustomFiles"), Value(false));
    EXPECT_TRUE(lookUp(exported, "destinationPath").isNone());
    EXPECT_EQ(lookUp(exported, "type"), Value(PVRequestType::Windows));
}

TEST(WindowsRequest, ItsPropertyDictionaryRebuildsAWindowsRequest) {
    const auto original = pcRequest("DICT");
    original->autoLoginUser.set("nobody");
    const auto rebuilt = PVMigrationRequest::fromQPCDict(original->exportQPCDict());
    const auto request = std::dynamic_pointer_cast<Request>(rebuilt);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->destinationPath.get(), "/");
    EXPECT_TRUE(request->copiesCustomFiles.get());
    ASSERT_EQ(request->otherDiskComponentDicts().size(), 1u);
    EXPECT_EQ(request->otherDiskComponentDicts()[0].diskName, "D");
    EXPECT_EQ(*request->otherDiskComponentDicts()[0].component,
              *component(Type::OtherDisk, 40, "D"));
    EXPECT_EQ(request->systemComponentDicts()[0].component->name(), "Public");
    // The typed passwords cross to the daemon; no user logs in automatically.
    EXPECT_EQ(request->userEntries()[0].clearPassword, "account-secret");
    EXPECT_EQ(request->autoLoginUser.get(), std::nullopt);

    // A dictionary without them gives none.
    const auto bare = std::dynamic_pointer_cast<Request>(
        PVMigrationRequest::fromQPCDict(Dictionary{{"type", PVRequestType::Windows}}));
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->destinationPath.get(), std::nullopt);
    EXPECT_TRUE(bare->systemComponentDicts().empty());
    EXPECT_FALSE(bare->copiesCustomFiles.get());
}

using WindowsRequestQueue = ManagerFixture;

TEST_F(WindowsRequestQueue, PassesTheQueueWithItsComponentsAndNoPasswordInAnyFile) {
    const auto original = pcRequest("PCRUN");
    original->state.set(PVRequestState::Done);

    manager().submitMigrationRequest(*original);
    const auto current = std::dynamic_pointer_cast<Request>(awaitCurrent("PCRUN"));
    ASSERT_TRUE(current);

    const std::string file = contentsOf(PVMigrationInFlightLocation);
    EXPECT_TRUE(file.contains("PVWindowsMigrationRequest"));
    EXPECT_TRUE(file.contains("Cafe"));
    for (const char* secret :
         {"wifi-secret-1", "wifi-secret-2", "account-secret", "cloud-secret", "import-secret"})
        EXPECT_FALSE(file.contains(secret)) << secret;

    EXPECT_EQ(current->destinationPath.get(), "/");
    EXPECT_TRUE(current->copiesCustomFiles.get());
    EXPECT_EQ(current->otherDiskComponentDicts().at(0).diskName, "D");
    EXPECT_EQ(current->systemComponentDicts().at(0).component->identifier(), 30);
    const PVUserEntry entry = current->userEntries().at(0);
    EXPECT_EQ(entry.clearPassword, "account-secret");
    EXPECT_FALSE(entry.importParameters);
    EXPECT_EQ(*selected(entry, 0), *component(Type::Documents, 10, "Documents"));
    // This process gives the wireless passwords back, in their places.
    const auto settings = selected(entry, 1)->subcomponents().at(0);
    EXPECT_EQ(*settings, *settingsWithNetworks()->subcomponents()[0]);
    EXPECT_EQ(settings->attributes()->at("Saved Wi-Fi Profiles").array()[2]["Password"],
              Value("wifi-secret-2"));
    acknowledge();
}

TEST(WindowsRequest, ItsDescriptionListsUsersComponentsAndDisks) {
    const auto empty = Request::create();
    empty->destinationPath.set("/");
    empty->copiesCustomFiles.set(true);
    EXPECT_EQ(empty->description(),
              "\n\n=== Portavo Request ===\n\nDestination: /\n\n0 user(s) to Migrate : \n"
              "\n\nSystem-level folders:Migrates Custom Files\n"
              "\n================================\n\n");

    const std::string text = pcRequest("TEXT")->description();
    EXPECT_TRUE(text.contains("1 user(s) to Migrate : \nAnn Example (ann)\n"
                              "\tComponent < Documents, id 10, size 1010 >"));
    EXPECT_TRUE(text.contains(fmt::format("\nDisk 'D': {}", localized("FILES_FROM_X", "D"))));
    EXPECT_FALSE(text.contains("secret"));
}

} // namespace
} // namespace portavo::test
