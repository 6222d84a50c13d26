/*
 * Checks how an object's properties are packed into a dictionary by key and applied to another
 * object, first with a small table-driven owner and then with whole systems. PVQPCUtilities
 * reaches the values through the owner's property lookup, and update logs a bad entry instead of
 * failing. For systems, qpcDictFromSystem writes the dictionary and PVSystem_Daemon::proxyFromDict
 * rebuilds an object from it, choosing the class by the "representedClass" entry.
 */
#include "platform/base/Exception.h"
#include "platform/base/queues/Queue.h"
#include "service/daemon/PVSystemDictionary.h"
#include "service/protocol/PVPropertyTable.h"
#include "service/protocol/PVQPCUtilities.h"
#include "sources/PVSystem_Daemon.h"
#include "sources/PVSystem_Daemon_Ineligible.h"
#include "support/ScratchRoot.h"
#include "support/Testing.h"

namespace portavo::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// Serves as sender and receiver alike, with one property of each kind under test: optional text,
// an unsigned number, an icon, a list and a computed description.
class Mirror : public PVPropertyOwner {
public:
    Observable<std::optional<std::string>> name;
    Observable<std::uint32_t> count;
    Observable<std::optional<Icon>> icon;
    Observable<std::vector<std::string>> tags;

    std::string description() const override { return "the mirror"; }

    std::optional<PVProperty> property(std::string_view key) override {
        using Table = PVPropertyTable<Mirror>;
        // One table serves all instances, since it holds member pointers and find gets the object
        // to apply them to. The description entry names only a getter, so an update of it is
        // expected to fail.
        static const Table table{Table::stored("name", &Mirror::name),
                                 Table::stored("count", &Mirror::count),
                                 Table::stored("icon", &Mirror::icon),
                                 Table::stored("tags", &Mirror::tags),
                                 {"description", &Mirror::description}};
        return table.find(*this, key);
    }
};

TEST(PropertyDictionary, CarriesTypedValuesAndClearsOnlyKeysThatTheOrderNames) {
    Mirror original;
    original.count.set(7);
    original.icon.set(Icon{"public.folder"});
    original.tags.set({"b", "a"});
    const Dictionary dictionary =
        PVQPCUtilities::qpcDictForObject(original, {"name", "count", "icon", "tags"});
    // The name was never set, so its key is left out although it was asked for.
    EXPECT_FALSE(dictionary.contains("name"));
    EXPECT_TRUE(lookUp(dictionary, "icon").is(Value::Kind::Data));

    Mirror mirror;
    mirror.name.set("old");
    // Without a list of ordered keys, an absent key means "not mentioned", so the old name stays.
    PVQPCUtilities::update(mirror, dictionary);
    EXPECT_EQ(mirror.count.get(), 7u);
    EXPECT_EQ(mirror.icon.get(), original.icon.get());
    EXPECT_THAT(mirror.tags.get(), ElementsAre("b", "a"));
    EXPECT_EQ(mirror.name.get(), "old");

    // Now the list names "name" while the dictionary lacks it, and that combination clears the
    // property.
    PVQPCUtilities::update(mirror, dictionary, {}, std::vector<std::string>{"name"});
    EXPECT_EQ(mirror.name.get(), std::nullopt);
}

TEST(PropertyDictionary, OnlyChangesAreSetAndThoseOnTheMainQueue) {
    Mirror mirror;
    std::vector<bool> wasOnMainQueue;
    // Adds one entry per notification, so the list shows both how often the count changed and on
    // which queue.
    auto observation = mirror.count.observe(
        [&](std::uint32_t) { wasOnMainQueue.push_back(Queue::main().isCurrent()); });
    LogCapture log;

    // During init the value is set directly on the calling thread and without a log line, which
    // gives the first entry, false.
    PVQPCUtilities::update(mirror, {{"count", 1}}, {}, std::nullopt, /*duringInit=*/true);
    EXPECT_THAT(log.text(), IsEmpty());
    // The first pass changes 1 to 2 and notifies on the main queue. The second finds 2 already
    // there and notifies nobody, so two entries remain in all.
    for (int repeat = 0; repeat < 2; ++repeat)
        PVQPCUtilities::update(mirror, {{"audit", true}, {"count", 2}});

    // Read without waiting, so update must not return before the main queue has made the change.
    EXPECT_THAT(wasOnMainQueue, ElementsAre(false, true));
    EXPECT_THAT(log.text(), HasSubstr("Property \"count\" state change: \"1\" -> \"2\""));
    // Mirror has no "audit" property, yet that key must pass without a log line, unlike "absent"
    // in the next test.
    EXPECT_THAT(log.text(), Not(HasSubstr("audit")));
}

TEST(PropertyDictionary, BadKeyIsLoggedAndTheOthersStillApply) {
    // The numbers lie just outside the 32-bit unsigned range of 0 to 4294967295: -1 below it and
    // 1LL << 32, which is 4294967296, above it. The other entries have no property, the wrong
    // type, no setter or unreadable icon data.
    const std::pair<std::string, Value> badEntries[] = {
        {"absent", 1},        {"count", "seven"},         {"count", -1},
        {"count", 1LL << 32}, {"description", "changed"}, {"icon", Data{"junk"}},
    };
    for (const auto& [key, value] : badEntries) {
        SCOPED_TRACE(key + " = " + value.description());
        Mirror mirror;
        LogCapture log;
        // The good entry travels with the bad one, so a failure that ended the whole update would
        // show as a missing name.
        PVQPCUtilities::update(mirror, {{key, value}, {"name", "new"}});
        EXPECT_THAT(log.text(), HasSubstr("Caught exception trying to update key " + key));
        // A wrapped -1 would show here as 4294967295. A wrapped 1LL << 32 would be 0 again, so for
        // that entry only the log line proves the refusal.
        EXPECT_EQ(mirror.count.get(), 0u);
        EXPECT_EQ(mirror.name.get(), "new");
    }
}

TEST(PropertyDictionary, SpecialHandlerTakesThePlaceOfTheValue) {
    Mirror mirror;
    // A handler's result replaces the value that arrived: count becomes 9 and not 1, and the empty
    // Value clears the name instead of setting "new".
    const PVQPCUtilities::SpecialHandlers handlers{{"count", [] { return Value(9); }},
                                                   {"name", [] { return Value(); }}};
    PVQPCUtilities::update(mirror, {{"count", 1}, {"name", "new"}}, handlers);
    EXPECT_EQ(mirror.count.get(), 9u);
    EXPECT_EQ(mirror.name.get(), std::nullopt);
}

TEST(SystemDictionary, KeyListsIncludeThoseOfEveryBase) {
    EXPECT_THAT(guiMonitorKeys(guiClassFromSystemClass("PVSystem_Daemon_Windows")),
                ::testing::IsSupersetOf({"state", "passcode"}));
    EXPECT_EQ(guiInterestedKeys(PVSystemClass::BackloreDisk),
              guiInterestedKeys(PVSystemClass::Plain));
    // The message names the client class that was looked for, so the daemon's prefix has already
    // been exchanged by the time the lookup fails.
    EXPECT_THAT([] { guiClassFromSystemClass("PVSystem_Daemon_Toaster"); },
                ::testing::ThrowsMessage<Exception>(HasSubstr("\"PVSystem_Client_Toaster\"")));
}

TEST(SystemDictionary, ListsEachChildOnceAndOneTimeDataOnlyWhenAsked) {
    // Lets the test choose the children by assigning a field.
    struct Parent : PVSystem_Daemon {
        Systems children;
        Systems childSystems() const override { return children; }
    };
    ScratchRoot root;
    auto parent = std::make_shared<Parent>();
    parent->setPath("/Volumes/Parent");

    const Dictionary childless = qpcDictFromSystem(*parent, false).value();
    // The nearest known class is named, not the local Parent type.
    EXPECT_EQ(lookUp(childless, "representedClass"), Value("PVSystem_Daemon"));
    // A missing identifier is sent as an empty dictionary, whereas missing children leave their
    // key out altogether.
    EXPECT_EQ(lookUp(childless, "exlongTermIdentifier"), Value(Dictionary()));
    EXPECT_FALSE(childless.contains("childSystems"));
    EXPECT_FALSE(childless.contains("displayIcon"));

    const Path volume = root.addVolume("Child");
    // Two separate objects on one volume: the list holds paths, so they must come out as a single
    // entry.
    parent->children = {PVSystem_Daemon::create(volume), PVSystem_Daemon::create(volume)};
    const Dictionary full = qpcDictFromSystem(*parent, true).value();
    EXPECT_THAT(lookUp(full, "childSystems").array(), ElementsAre(Value(volume)));
    EXPECT_TRUE(full.contains("displayIcon"));
}

TEST(SystemDictionary, ShowsNoStateNewerThanWhatCameBeforeIt) {
    // A PC's components are read before its state says mounted, and a client takes them from the
    // dictionary that brings the state. Here both change while the dictionary is being built,
    // after the first is read and before the second: were the state read as it came, the client
    // would find the PC mounted without its components, and ask for a migration without them.
    struct Arriving : PVSystem_Daemon {
        // Read after the earlier identifier and before the state.
        std::uint64_t freeSpace() const override {
            // The getter is const, but it is the one place where the test can change the system in
            // the middle of a read.
            auto* self = const_cast<Arriving*>(this);
            // Makes the change happen once, so the second dictionary is built from a system that
            // has settled.
            if (!self->exlongTermIdentifier()) {
                self->setExlongTermIdentifier(PVLongTermIdentifier{.systemNameMatch = "Anna's PC"});
                self->setState(PVSystemState::Mounted);
            }
            return 0;
        }
    };
    ScratchRoot root;
    auto system = std::make_shared<Arriving>();
    system->setPath("/Volumes/PC");
    system->setState(PVSystemState::Mounting);
    // Taken before any dictionary is built, in the form in which the dictionary carries a state.
    const Value mounting = system->property("state")->get();
    const Value none{Dictionary()};

    const Dictionary torn = qpcDictFromSystem(*system, false).value();
    // Either the old state or the new identifier will do, even both together. Only the new state
    // beside an empty identifier fails.
    EXPECT_TRUE(lookUp(torn, "state") == mounting || lookUp(torn, "exlongTermIdentifier") != none)
        << Value(torn).description();
    const Dictionary next = qpcDictFromSystem(*system, false).value();
    // The state held back must not be lost: the following dictionary brings it together with the
    // identifier.
    EXPECT_EQ(lookUp(next, "state"), system->property("state")->get());
    EXPECT_NE(lookUp(next, "exlongTermIdentifier"), none);
}

TEST(SystemDictionary, SystemIsRebuiltOnlyFromAMirrorsClass) {
    ScratchRoot root;
    const Path volume = root.addVolume("Old");
    Dictionary dictionary =
        qpcDictFromSystem(*PVSystem_Daemon_Ineligible::create(volume, "Too old"), true).value();
    // The dictionary still names the daemon's own class, which throws, while a name that is no
    // system class at all just gives null.
    EXPECT_THROW(PVSystem_Daemon::proxyFromDict(dictionary), Exception);
    dictionary["representedClass"] = "Toaster";
    EXPECT_EQ(PVSystem_Daemon::proxyFromDict(dictionary), nullptr);

    // The same entries are rebuilt under two classes, so the reason for ineligibility must survive
    // even in a plain system.
    for (PVSystemClass systemClass : {PVSystemClass::Plain, PVSystemClass::Ineligible}) {
        dictionary["representedClass"] = guiClassName(systemClass);
        auto system = PVSystem_Daemon::proxyFromDict(dictionary);
        ASSERT_TRUE(system);
        EXPECT_EQ(system->systemClass(), systemClass);
        EXPECT_EQ(system->path(), volume);
        EXPECT_EQ(system->systemName(), "Old");
        EXPECT_EQ(system->ineligibleReasonKey(), "Too old");
        EXPECT_TRUE(system->fileSystem());
    }
}

TEST(SystemDictionary, ADeviceAndATypedShareAreRebuiltFromTheirAddresses) {
    // Here "path" holds a Url and not a Path, and the type of the system follows from the class.
    auto device = PVSystem_Daemon::proxyFromDict(
        {{"representedClass", Value("PVSystem_Client_Vaultbox")},
         {"path", Value(Url{.scheme = "vaultbox", .host = "nas.local.", .path = Path("/")})},
         {"systemName", Value("Family Backups")}});
    ASSERT_TRUE(device);
    EXPECT_EQ(device->systemType(), PVSystemType::Vaultbox);
    EXPECT_EQ(device->systemName(), "Family Backups");

    const Url typed{.scheme = "smb", .host = "nas", .path = Path("/Backups")};
    // A typed share is named by "humanName", and its address must come back unchanged as its
    // location.
    auto share = PVSystem_Daemon::proxyFromDict(
        {{"representedClass", Value("PVSystem_Client_RemoteDiskShare")},
         {"path", Value(typed)},
         {"humanName", Value("smb://nas/Backups")}});
    ASSERT_TRUE(share);
    EXPECT_EQ(share->systemType(), PVSystemType::ManualMount);
    EXPECT_EQ(share->location(), typed);
    // A device's share would need the flags of its advertisement.
    EXPECT_FALSE(PVSystem_Daemon::proxyFromDict(
        {{"representedClass", Value("PVSystem_Client_RemoteBLDiskShare")},
         {"path", Value(typed)}}));
}

} // namespace
} // namespace portavo::test
