#include "platform/base/Exception.h"
#include "platform/base/queues/Queue.h"
#include "platform/base/text/Localization.h"
#include "platform/base/values/Coding.h"
#include "service/client/systems/PVSystem_Client_BLSparseBundle.h"
#include "service/client/systems/PVSystem_Client_DLDiskBased.h"
#include "service/client/systems/PVSystem_Client_Ineligible.h"
#include "service/client/systems/PVSystem_Client_Network.h"
#include "service/client/systems/PVSystem_Client_RemoteBLDiskShare.h"
#include "service/daemon/PVSystemDictionary.h"
#include "service/protocol/PVSelectSnapshotItem.h"
#include "sources/PVConnectionFamilyTransformers.h"
#include "sources/PVSystem_Daemon_Ineligible.h"
#include "support/ScratchRoot.h"
#include "support/Testing.h"

namespace portavo::test {
namespace {

using ::testing::ElementsAre;

Dictionary systemOf(std::string_view daemonClass, Dictionary keys) {
    put(keys, "representedClass", Value(std::string(daemonClass)));
    if (lookUp(keys, "primaryIdentifier").isNone())
        put(keys, "primaryIdentifier", Value("A1B2"));
    return keys;
}

template <typename Kind>
std::shared_ptr<Kind> mirrorOf(std::string_view daemonClass, Dictionary keys) {
    auto mirror = std::dynamic_pointer_cast<Kind>(
        PVSystem_Client::proxyFromDict(systemOf(daemonClass, std::move(keys))));
    if (!mirror)
        throw std::runtime_error("The mirror is of another class");
    return mirror;
}

/// As the scanner client applies a change: on a worker, with the main queue setting.
void change(PVSystem_Client& mirror, Dictionary keys) {
    mirror.updateFromDictRepresentation(keys);
}

TEST(SystemMirror, IsMadeFromTheDaemonsOwnDictionary) {
    ScratchRoot root;
    const auto daemonSystem =
        PVSystem_Daemon_Ineligible::create(Path("/Volumes/Old/"), "INELIGIBLE_TOO_OLD");
    const auto dictionary = qpcDictFromSystem(*daemonSystem, true);
    ASSERT_TRUE(dictionary);

    const auto mirror = PVSystem_Client::proxyFromDict(*dictionary);
    ASSERT_TRUE(std::dynamic_pointer_cast<PVSystem_Client_Ineligible>(mirror));
    EXPECT_EQ(mirror->primaryIdentifier(), daemonSystem->primaryIdentifier());
    EXPECT_EQ(mirror->longTermIdentifier(), daemonSystem->longTermIdentifier());
    EXPECT_EQ(mirror->location(), daemonSystem->location());
    EXPECT_EQ(mirror->systemType(), daemonSystem->systemType());
    EXPECT_EQ(mirror->displayState(), "INELIGIBLE_TOO_OLD");
    EXPECT_FALSE(mirror->selectableSystem());
    EXPECT_EQ(mirror->uiRank(), 10u);
}

TEST(SystemMirror, ADaemonClassWithoutAMirrorClassRaises) {
    for (std::string_view name : {"PVSystem_Daemon_Teleporter", "PVUnrelatedObject"}) {
        try {
            PVSystem_Client::proxyFromDict(systemOf(name, {}));
            ADD_FAILURE() << name;
        } catch (const Exception& exception) {
            EXPECT_EQ(exception.name(), "PVSystemProxy Error") << name;
        }
    }
    EXPECT_TRUE(PVSystem_Client::proxyFromDict(systemOf("PVSystem_Daemon", {})));
}

TEST(SystemMirror, StateIsAppliedLastAndOnTheMainQueue) {
    auto mirror = mirrorOf<PVSystem_Client_DLDiskBased>(
        "PVSystem_Daemon_DLDiskBased", {{"enabled", Value(false)}, {"state", Value(0)}});
    std::optional<bool> enabledWhenStateChanged;
    bool onMainQueue = false;
    Observation observation = mirror->observeProperty("state", [&] {
        enabledWhenStateChanged = mirror->enabled();
        onMainQueue = Queue::main().isCurrent();
    });

    change(*mirror, {{"state", Value(3)}, {"enabled", Value(true)}, {"zzz", Value(1)}});
    EXPECT_EQ(enabledWhenStateChanged, true);
    EXPECT_TRUE(onMainQueue);
    EXPECT_EQ(mirror->state(), PVSystemState::Mounted);
}

TEST(SystemMirror, ChildrenAreResolvedOnceTheTableHoldsThem) {
    auto parent = PVSystem_Client::proxyFromDict(
        systemOf("PVSystem_Daemon_BackloreDisk",
                 {{"childSystems", Value(Array{Value("child-1"), Value("child-2")})},
                  {"representedClass", Value("PVSystem_Daemon_BackloreDisk")}}));
    EXPECT_FALSE(parent->property("representedClass"));
    EXPECT_TRUE(parent->childSystems().empty());
    const auto first = PVSystem_Client::proxyFromDict(
        systemOf("PVSystem_Daemon_BackloreBased", {{"primaryIdentifier", Value("child-1")}}));
    const auto second = PVSystem_Client::proxyFromDict(
        systemOf("PVSystem_Daemon_BackloreBased", {{"primaryIdentifier", Value("child-2")}}));

    PVSystem_Client::Table table{{PVPrimaryIdentifier("child-1"), first}};
    Queue::main().sync([&] { parent->updateConcreteChildren(table); });
    EXPECT_THAT(parent->childSystems(), ElementsAre(first));

    table.emplace(PVPrimaryIdentifier("child-2"), second);
    parent->updateConcreteChildren(table); // from a worker: handed to the main queue
    EXPECT_TRUE(eventually([&] { return parent->childSystems().size() == 2; }));

    // A dictionary without children keeps the references.
    change(*parent, {{"enabled", Value(true)}});
    EXPECT_EQ(parent->childReferences().size(), 2u);
}

TEST(SystemMirror, DisplayNameKeepsItsFirstTextAndMissingKeysKeepTheirValues) {
    auto mirror = PVSystem_Client::proxyFromDict(systemOf(
        "PVSystem_Daemon", {{"systemName", Value("Anna's")}, {"modelID", Value("Model1,1")}}));
    EXPECT_EQ(mirror->displayName(), "Anna's");
    change(*mirror, {{"systemName", Value("Renamed")}});
    EXPECT_EQ(mirror->systemName(), "Renamed");
    EXPECT_EQ(mirror->displayName(), "Anna's");
    EXPECT_EQ(mirror->modelID(), "Model1,1");
}

TEST(SystemMirrorKinds, LocalVolumeRanksAndActsByItsLock) {
    auto volume = mirrorOf<PVSystem_Client_DLDiskBased>("PVSystem_Daemon_DLDiskBased",
                                                        {{"volumeName", Value("Data")},
                                                         {"isPasswordLocked", Value(true)},
                                                         {"protocol", Value("USB")}});
    EXPECT_EQ(volume->uiRank(), 7u);
    EXPECT_TRUE(volume->availableAction());
    EXPECT_EQ(volume->availableActionLabel(),
              localized("BACKUP_SOURCE_CONNECT_SHEET_UNLOCK_BUTTON"));
    EXPECT_EQ(volume->displayState(), localized("VOLUME_LOCKED_STRING_STATE", "Data"));
    EXPECT_EQ(volume->volumeIconAccesibilityLabel(), localized("ICON_VOCALIS_DESC_LOCKED_DISK"));

    change(*volume, {{"isPasswordLocked", Value(false)}});
    EXPECT_EQ(volume->uiRank(), 6u);
    EXPECT_FALSE(volume->availableAction());
    EXPECT_EQ(volume->availableActionLabel(), "");
    EXPECT_EQ(volume->displayState(), std::nullopt);
    EXPECT_EQ(volume->displayName(), "Data");
    EXPECT_EQ(volume->volumeIconAccesibilityLabel(), localized("ICON_VOCALIS_DESC_USB_DISK"));

    change(*volume, {{"ineligible", Value(true)},
                     {"isPasswordLocked", Value(true)},
                     {"ineligibleReasonKey", Value("TOO_SMALL")}});
    EXPECT_EQ(volume->uiRank(), 10u);
    EXPECT_EQ(volume->displayState(), "TOO_SMALL");
}

TEST(SystemMirrorKinds, NetworkStatusTextFollowsTheState) {
    const struct {
        int state;
        bool ineligible;
        std::string expected;
    } cases[] = {
        {0, false, ""},
        {2, false, ""},
        {1, false, localized("NETWORK_MIG_AUTH")},
        {3, false, localized("NETWORK_MIG_MOUNTED")},
        {4, false, localized("NETWORK_MIG_FAILED", "Studio")},
        {3, true, "TOO_OLD"},
    };
    for (const auto& item : cases) {
        auto network = mirrorOf<PVSystem_Client_Network>("PVSystem_Daemon_Network",
                                                         {{"state", Value(item.state)},
                                                          {"ineligible", Value(item.ineligible)},
                                                          {"ineligibleReasonKey", Value("TOO_OLD")},
                                                          {"volumeName", Value("Studio")}});
        EXPECT_EQ(network->displayState(), item.expected) << item.state;
        EXPECT_EQ(network->uiRank(), 4u);
        EXPECT_FALSE(network->availableInSystemLists());
    }
}

TEST(SystemMirrorKinds, NetworkRecommendationNamesAtMostTwo) {
    auto network = mirrorOf<PVSystem_Client_Network>("PVSystem_Daemon_Network", {});
    EXPECT_EQ(network->fasterInterfaceRecommendation(), "");
    const PVConnectionFamilyNameTransformer names({.useArticles = true});
    const auto methods = std::vector{PVConnectionMethod::Ethernet, PVConnectionMethod::WiFi,
                                     PVConnectionMethod::Tethra};
    change(*network, {{"fasterInterfaceRecommendations", coding::encode(methods)}});
    EXPECT_EQ(
        network->fasterInterfaceRecommendation(),
        localized("RECOMMENDATION_TEXT_MULTIPLE", names.name(methods[0]), names.name(methods[1])));

    // The panes find the family transformers by name.
    const Value ethernet(static_cast<std::int64_t>(PVConnectionMethod::Ethernet));
    const auto named = [&](std::string_view name) {
        const auto transformer = PVValueTransformer::valueTransformerForName(name);
        return transformer ? transformer->transformedValue(ethernet) : std::nullopt;
    };
    EXPECT_EQ(named("PVConnectionFamilyNameWithArticlesTransformer"), names.name(methods[0]));
    EXPECT_EQ(named("PVConnectionFamilyNameTransformer"),
              PVConnectionFamilyNameTransformer().name(methods[0]));
    EXPECT_EQ(named("PVConnectionFamilyIconTransformer"), "connection-ethernet");
}

TEST(SystemMirrorKinds, BackupImageCountsItsSystems) {
    auto child = PVSystem_Client::proxyFromDict(
        systemOf("PVSystem_Daemon_BackloreBased",
                 {{"primaryIdentifier", Value("child")}, {"backupCompletedDate", Value(Date())}}));
    auto image = mirrorOf<PVSystem_Client_BLSparseBundle>(
        "PVSystem_Daemon_BLSparseBundle", {{"state", Value(3)},
                                           {"totalSystems", Value(5)},
                                           {"childSystems", Value(Array{Value("child")})}});
    Queue::main().sync(
        [&] { image->updateConcreteChildren({{PVPrimaryIdentifier("child"), child}}); });

    const struct {
        int state;
        int found;
        std::optional<std::string> reason;
        std::optional<std::string> expected;
    } cases[] = {
        {3, 2, {}, localized("BACKED_UP_VOLUME_FOUND_SOME_AND_STILL_FINDING_FORMAT", 2, 5)},
        {3, 5, {}, localized("BACKED_UP_VOLUME_FOUND_ALL_FORMAT", 5)},
        {3, 1, {}, child->displayState()},
        {3, 0, {}, localized("BACKUP_SOURCE_CONNECT_SHEET_MOUNTING")},
        {3, 0, "NO_BACKUPS", "NO_BACKUPS"},
        {4, 0, {}, localized("BACKED_UP_VOLUME_FOUND_ZERO")},
        {1, 0, {}, localized("BACKUP_SOURCE_CONNECT_SHEET_MOUNTING")},
        {0, 0, {}, ""},
    };
    for (const auto& item : cases) {
        change(*image, {{"state", Value(item.state)},
                        {"foundSystems", Value(item.found)},
                        {"stateErrorReasonKey", item.reason ? Value(*item.reason) : Value()}});
        EXPECT_EQ(image->displayState(), item.expected) << item.state << " " << item.found;
    }
}

TEST(SystemMirrorKinds, RanksOfTheOtherKinds) {
    const struct {
        std::string_view daemonClass;
        int systemType;
        std::uint64_t rank;
    } cases[] = {
        {"PVSystem_Daemon_Windows", 11, 5},
        {"PVSystem_Daemon_Ineligible", 12, 5},
        {"PVSystem_Daemon_Ineligible", 9, 10},
        {"PVSystem_Daemon_ArchiveAndInstallBased", 3, 6},
        {"PVSystem_Daemon_BackloreBased", 5, 8},
        {"PVSystem_Daemon_BackloreDisk", 4, 8},
        {"PVSystem_Daemon_RemoteDiskShare", 7, 9},
        {"PVSystem_Daemon_Vaultbox", 6, 11},
        {"PVSystem_Daemon", 0, 11},
    };
    for (const auto& item : cases) {
        auto mirror = PVSystem_Client::proxyFromDict(
            systemOf(item.daemonClass, {{"systemType", Value(item.systemType)}}));
        EXPECT_EQ(mirror->uiRank(), item.rank) << item.daemonClass;
    }
}

TEST(SystemMirrorKinds, ShareIgnoresItsButtonWhileConnecting) {
    auto share = mirrorOf<PVSystem_Client_RemoteBLDiskShare>(
        "PVSystem_Daemon_RemoteBLDiskShare",
        {{"state", Value(1)}, {"shareName", Value("Backups")}, {"sharedSystems", Value(3)}});
    EXPECT_EQ(share->displayName(), "Backups");
    EXPECT_EQ(share->availableActionLabel(), "");
    EXPECT_EQ(share->displayState(), localized("BACKUP_SOURCE_CONNECT_SHEET_CONNECTING"));
    change(*share, {{"state", Value(3)}});
    EXPECT_EQ(share->displayState(), localized("BACKUP_SOURCE_FOUND_MANY_FORMAT", 3));
    EXPECT_EQ(share->availableActionLabel(),
              localized("BACKUP_SOURCE_CONNECT_SHEET_DISCONNECT_BUTTON"));
}

TEST(SelectSnapshotItem, SurvivesTheWireAndReadsAMissingDateAsEmpty) {
    const PVSelectSnapshotItem full{"5E1D", Date(), "Anna's Computer"};
    EXPECT_EQ(PVSelectSnapshotItem::fromValue(full.toValue()), full);

    const PVSelectSnapshotItem undated{"5E1D", std::nullopt, "Anna's Computer"};
    const auto decoded = PVSelectSnapshotItem::fromValue(undated.toValue());
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->date, std::nullopt);
    EXPECT_EQ(PVSelectSnapshotItem::fromValue(Value(Object{"PVWindowsComponent", {}})),
              std::nullopt);
}

} // namespace
} // namespace portavo::test

namespace portavo::test {
namespace {

TEST(SystemMirrorKinds, EveryKeyTheDaemonSendsHasAPropertyOfItsKind) {
    using enum PVSystemClass;
    for (const PVSystemClass kind :
         {Plain, DLDiskBased, ArchiveAndInstallBased, Network, Windows, BackloreBased, BackloreDisk,
          BLSparseBundle, RemoteBLDiskShare, RemoteDiskShare, Vaultbox, Ineligible}) {
        const auto mirror =
            PVSystem_Client::proxyFromDict(systemOf(daemonClassName(kind), Dictionary()));
        ASSERT_EQ(mirror->systemClass(), kind) << daemonClassName(kind);
        PVPropertyKeys keys = guiMonitorKeys(kind);
        keys.merge(guiInterestedKeys(kind));
        keys.merge(guiInterestedOneTimeKeys(kind));
        for (const std::string& key : keys) {
            const auto property = mirror->property(key);
            // The children come by their own handler.
            EXPECT_TRUE(property && (property->set || key == "childSystems"))
                << guiClassName(kind) << " " << key;
        }
    }
}

} // namespace
} // namespace portavo::test
