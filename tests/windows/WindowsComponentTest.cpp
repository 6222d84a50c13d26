#include "platform/base/text/Localization.h"
#include "platform/base/values/PropertyList.h"
#include "support/Testing.h"
#include "windows/PVWindowsComponent.h"

namespace portavo::test {
namespace {

using Type = PVWindowsComponentType;
using ::testing::ElementsAre;

Value profileEntry(std::string_view xml) {
    return must(plist::parse(fmt::format(R"(<plist version="1.0">{}</plist>)", xml)));
}

std::vector<std::string> namesOf(const std::vector<std::shared_ptr<PVWindowsComponent>>& list) {
    std::vector<std::string> names;
    for (const auto& component : list)
        names.push_back(component->name());
    return names;
}

// A user's folders as an agent sends them: a container with a mail account and its mailbox.
constexpr std::string_view mailTree = R"(<dict>
  <key>type</key><string>MailAccounts</string><key>id</key><integer>10</integer>
  <key>name</key><string>Mail</string><key>isContainer</key><true/>
  <key>subcomponents</key><array>
    <dict><key>type</key><string>MailAccount</string><key>id</key><integer>11</integer>
      <key>name</key><string>Work</string><key>size</key><integer>300</integer>
      <key>attributes</key><dict><key>AuxiliaryUidls</key><array><string>a</string>
        <string>b</string><string>c</string></array><key>Password</key><string>hunter2</string></dict>
      <key>subcomponents</key><array><dict><key>type</key><string>Documents</string>
        <key>id</key><integer>12</integer><key>name</key><string>Inbox</string></dict></array>
    </dict>
    <string>not a component</string>
    <dict><key>type</key><string>documents</string><key>id</key><string>13</string>
      <key>name</key><string>B</string><key>size</key><string>big</string></dict>
  </array>
</dict>)";

TEST(WindowsComponent, IsBuiltFromAProfileWhoseWrongValuesCountAsAbsent) {
    const auto root = PVWindowsComponent::profileWithDictionary(profileEntry(mailTree));
    ASSERT_TRUE(root);
    EXPECT_EQ(root->type(), Type::MailAccounts);
    EXPECT_TRUE(root->isContainer());
    EXPECT_TRUE(root->sizeDeferred());
    // The string among the children is left out; a case that differs gives an unknown type.
    EXPECT_THAT(namesOf(root->subcomponents()), ElementsAre("Work", "B"));
    EXPECT_THAT(namesOf(root->allSubcomponents()), ElementsAre("Work", "Inbox", "B"));
    const auto odd = root->subcomponents()[1];
    EXPECT_EQ(odd->type(), Type::Unknown);
    EXPECT_EQ(odd->identifier(), std::nullopt);
    EXPECT_TRUE(odd->sizeDeferred());
    EXPECT_FALSE(odd->attributes());
    EXPECT_EQ(odd->localizedDescription(), "Component");

    odd->setSize(5);
    EXPECT_FALSE(odd->sizeDeferred());
    EXPECT_FALSE(PVWindowsComponent::profileWithDictionary(Value("components")));
}

TEST(WindowsComponent, AProfileOfAbsurdDepthIsCutAtTheBound) {
    // Deeper than any reader of outside bytes lets a value be; much deeper only tries how many
    // frames the thread sanitizer can record while the value is taken apart.
    constexpr int levels = 1000;
    Value nested = Dictionary{{"type", "Documents"}};
    for (int level = 0; level < levels; ++level)
        nested = Dictionary{{"type", "Documents"}, {"subcomponents", Array{nested}}};
    const auto root = PVWindowsComponent::profileWithDictionary(nested);
    ASSERT_TRUE(root);
    EXPECT_EQ(root->allSubcomponents().size(), std::size_t{PVWindowsComponent::maximumDepth});
    const auto decoded = PVWindowsComponent::fromValue(root->toValue());
    EXPECT_EQ(decoded->allSubcomponents().size(), std::size_t{PVWindowsComponent::maximumDepth});
}

TEST(WindowsComponent, IsNamedAndDescribedByItsType) {
    const auto make = [](Type type, std::string name) {
        return PVWindowsComponent(type, 7, std::move(name), 42, Value(), std::nullopt);
    };
    EXPECT_EQ(make(Type::CalendarSet, "Family").localizedDescription(),
              localized("CALENDARS_FROM_X", "Family"));
    EXPECT_EQ(make(Type::FolderGrouping, "Projects").localizedDescription(), "Projects");
    EXPECT_EQ(make(Type::Music, "M").localizedDescription(),
              localized("USER_CHOICE_MIGRATE_MUSIC"));
    EXPECT_NE(localized("USER_CHOICE_MIGRATE_MUSIC"), "USER_CHOICE_MIGRATE_MUSIC");

    EXPECT_EQ(make(Type::FolderGrouping, "Projects").description(),
              "Component < 'Projects' folder, id 7, size 42 >");
    EXPECT_EQ(make(Type::OtherDisk, "D").description(),
              "Component < Other Disk 'D', id 7, size 42 >");

    const auto strange = make(static_cast<Type>(25), "x");
    EXPECT_EQ(strange.localizedDescription(), std::nullopt);
    EXPECT_EQ(strange.description(), "Component < Documents, id 7, size 42 >");
    EXPECT_EQ(strange.typeIcon(), (Icon{"folder.documents", 32}));
    EXPECT_EQ(make(Type::OtherDisk, "D").typeIcon(), Icon{"disk.internal"});
    // A picture that the profile sent wins over the icon of the type.
    const PVWindowsComponent pictured(Type::Music, 1, "M", {}, Data{"png"}, std::nullopt);
    EXPECT_EQ(pictured.image(), Value(Data{"png"}));
    EXPECT_EQ(Icon::fromValue(make(Type::Music, "M").image()), Icon{"folder.music"});
}

TEST(WindowsComponent, CrossesAsAnObjectWithItsSubtreeAndWithoutItsPicture) {
    const auto root = PVWindowsComponent::profileWithDictionary(profileEntry(mailTree));
    root->subcomponents()[0]->setSize(301);
    const Value coded = root->toValue();
    const auto decoded = PVWindowsComponent::fromValue(must(
        archive::decode(archive::encode(coded), {std::string(PVWindowsComponent::className)})));
    ASSERT_TRUE(decoded);
    EXPECT_TRUE(decoded->isEqualToXMComponent(*root));
    EXPECT_TRUE(decoded->isContainer());
    EXPECT_EQ(decoded->subcomponents()[0]->size(), 301u);
    EXPECT_EQ(decoded->subcomponents()[0]->subcomponents()[0]->name(), "Inbox");

    // Attributes that hold anything but strings, numbers, arrays and dictionaries are dropped.
    const PVWindowsComponent withData(Type::Music, 1, "M", {}, Value(),
                                      Dictionary{{"blob", Data{"x"}}});
    EXPECT_FALSE(PVWindowsComponent::fromValue(withData.toValue())->attributes());
    EXPECT_FALSE(PVWindowsComponent::fromValue(Value(Object{"Other", {}})));
    EXPECT_FALSE(PVWindowsComponent::fromValue(Dictionary{{"type", 1}}));
}

TEST(WindowsComponent, ACopyHasNoChildrenAndEqualityIgnoresThePicture) {
    const auto root = PVWindowsComponent::profileWithDictionary(profileEntry(mailTree));
    const auto copy = root->copy();
    EXPECT_TRUE(copy->subcomponents().empty());
    EXPECT_FALSE(copy->isContainer());
    EXPECT_EQ(copy->identifier(), root->identifier());
    EXPECT_EQ(copy->name(), root->name());
    EXPECT_FALSE(copy->isEqualToXMComponent(*root));

    const PVWindowsComponent plain(Type::Music, 1, "M", 3, Value(), std::nullopt);
    const PVWindowsComponent pictured(Type::Music, 1, "M", 3, Data{"png"}, std::nullopt);
    EXPECT_EQ(plain, pictured);
    const PVWindowsComponent larger(Type::Music, 1, "M", 4, Value(), std::nullopt);
    EXPECT_FALSE(plain == larger);
}

TEST(WindowsComponent, ItsDiagnosticFormCountsUidlsAndSanitizedMasksEveryPassword) {
    const auto root = PVWindowsComponent::profileWithDictionary(profileEntry(mailTree));
    const Dictionary plain = root->dictionaryRepresentation();
    const Dictionary sanitized = root->sanitizedDictionaryRepresentation();
    EXPECT_EQ(lookUp(plain, "isContainer"), Value(true));
    EXPECT_TRUE(lookUp(plain, "size").isNone());
    const Value& account = lookUp(plain, "subcomponents").array()[0];
    EXPECT_EQ(account["attributes"]["AuxiliaryUidls"], Value("<3 auxiliary uidls>"));
    EXPECT_EQ(account["attributes"]["Password"], Value("hunter2"));
    EXPECT_TRUE(account["isContainer"].isNone());
    const Value& masked = lookUp(sanitized, "subcomponents").array()[0];
    EXPECT_EQ(masked["attributes"]["Password"], Value("*"));
    EXPECT_EQ(masked["attributes"]["AuxiliaryUidls"], Value("<3 auxiliary uidls>"));
    // The component keeps its own attributes.
    EXPECT_EQ(root->subcomponents()[0]->attributes()->at("Password"), Value("hunter2"));
}

TEST(WindowsComponent, TypeNamesFollowTheTable) {
    EXPECT_EQ(PVWindowsComponent::componentTypeFromString("ReminderList"), Type::ReminderList);
    EXPECT_EQ(PVWindowsComponent::componentTypeFromString("OtherDisk"), Type::OtherDisk);
    EXPECT_EQ(PVWindowsComponent::componentTypeFromString("otherdisk"), Type::Unknown);
    EXPECT_EQ(PVWindowsComponent::componentTypeFromString(""), Type::Unknown);
    EXPECT_EQ(PVWindowsComponent::stringFromComponentType(Type::UsersShared), "Shared Users");
    EXPECT_EQ(PVWindowsComponent::stringFromComponentType(static_cast<Type>(-1)), "Documents");
}

} // namespace
} // namespace portavo::test
