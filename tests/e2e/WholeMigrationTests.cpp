// A whole migration from the old sample computer onto the new one, as its daemons, its restart and
// its person live it: a daemon stages everything and dies, portavo-startup puts it in place, and
// the next daemon finishes with the old disk gone.

#include "copy/PVSandboxTools.h"
#include "engine/PVMigrateEngine.h"
#include "engine/PVMigrationStepFactory.h"
#include "engine/manager/PVManager.h"
#include "engine/request/PVMigrationRequest.h"
#include "paths/PVPathGrouping.h"
#include "paths/PVPathsCache.h"
#include "platform/base/Uuid.h"
#include "platform/base/text/Localization.h"
#include "platform/base/values/PropertyList.h"
#include "platform/directory/Node.h"
#include "platform/system/Installation.h"
#include "platform/system/processes/Process.h"
#include "platform/system/root/Preboot.h"
#include "sources/PVLongTermIdentifier.h"
#include "sources/PVSystem_Daemon.h"
#include "sources/scanner/PVSystemScanner.h"
#include "support/RecordingListener.h"
#include "support/SampleComputers.h"
#include "support/ScannerClient.h"
#include "support/Testing.h"

#include <csignal>
#include <map>

namespace portavo::test {
namespace {

using namespace ::testing;
using Completion = RecordingListener::Completion;

/// Every item below a folder, with what a migration could change about it.
struct Item {
    files::Type type = files::Type::Unknown;
    unsigned mode = 0;
    files::Owner owner;
    std::optional<files::Timestamp> modified;
    // A link's target or a file's bytes; empty for a folder or anything else.
    std::string contents;

    bool operator==(const Item&) const = default;
};
using Listing = std::map<std::string, Item>;

// GoogleTest prints items with this when a comparison fails. Contents show as a size, so two files
// of equal length but different bytes look the same in the message. Nanoseconds are padded to nine
// digits: 5 seconds and 7 nanoseconds read 5.000000007.
std::ostream& operator<<(std::ostream& stream, const Item& item) {
    const std::string modified =
        item.modified ? fmt::format("{}.{:09}", item.modified->seconds, item.modified->nanoseconds)
                      : "-";
    return stream << fmt::format("type {} mode {:o} owner {}:{} modified {} contents {} bytes",
                                 static_cast<int>(item.type), item.mode, item.owner.user,
                                 item.owner.group, modified, item.contents.size());
}

/// How a listing names a path of either computer: "Users/anna/.profile".
std::string keyOf(const Path& path) {
    return path.withoutTrailingSlash().relativeTo("/").value_or(path).string();
}

// Adds the item at root/relative and, for a folder, what lies below it, keyed by the path relative
// to root. Listings of two roots therefore share keys and can be compared. Entries already in the
// listing stay, and root itself goes under an empty key. A link is recorded by its target and not
// followed, so a link to a folder adds one entry.
void list(const Path& root, const Path& relative, Listing& listing) {
    const Path path = relative.empty() ? root : root / relative;
    const files::Status status = must(files::status(path));
    Item& item = listing[relative.withoutTrailingSlash().string()];
    item = {.type = status.type,
            .mode = status.mode,
            .owner = status.owner,
            .modified = status.modified};
    if (status.isLink())
        item.contents = must(files::readLink(path));
    else if (status.isFile())
        item.contents = must(files::read(path));
    else if (status.isFolder()) {
        for (const std::string& name : must(files::list(path)))
            list(root, relative.empty() ? Path(name) : relative / name, listing);
    }
}

/// The old computer as it stands, leaving out the path cache that a migration may write there.
/// The folder that holds the cache keeps its other attributes, but not its times.
Listing listingOfOld() {
    Listing listing;
    list(SampleComputers::oldRoot(), Path(), listing);
    const Path cache(PVPathsCacheLocation);
    listing.erase(keyOf(cache));
    // Creating the cache file changes this folder's modification time. at() throws if the folder
    // is not in the listing, while erase() above accepts a cache that was never written.
    listing.at(keyOf(cache.parent())).modified.reset();
    return listing;
}

/// The texts of the messages.
std::vector<std::string> messageTexts(const std::vector<Error>& messages) {
    std::vector<std::string> texts;
    for (const Error& message : messages)
        texts.push_back(message.message());
    return texts;
}

// Plays three processes against one pair of computers. The first daemon lives in a child process
// that kills itself, the start-up tool is a separate program, and the second daemon is the test
// process. Child and parent each have their own manager, engine and listener, so what the first
// daemon did reaches the rest through the disk.
class WholeMigration : public ::testing::Test {
protected:
    // The first daemon is this same test, run again as a child up to inFirstDaemon(). It finds its
    // parent's computers through the environment.
    void SetUp() override { m_parentsRoot = shareComputersWithChild(computers, m_sourceUUID); }

    static PVManager& manager() { return PVManager::sharedManager(); }
    static PVMigrateEngine& engine() { return *manager().engine(); }

    // The listener must be in place before a request is submitted or the queue is scanned, or
    // completion() could miss the outcome.
    void startDaemon() {
        PVMigrationStepFactory::replace(PVMigrationStepFactory::createDefault());
        engine().addDelegate(m_listener);
    }

    void inFirstDaemon(const std::function<void()>& life) {
        // SIGKILL ends the child without destructors or exit handlers, as when a daemon simply
        // dies. If life throws, the signal is not reached and the assertion fails, so the checks
        // inside life throw.
        ASSERT_EXIT((startDaemon(), life(), std::raise(SIGKILL)), KilledBySignal(SIGKILL), "");
    }

    /// What the assistant asks for when every row of the old computer is chosen.
    std::shared_ptr<PVMigrationRequest> requestForEverything() {
        const auto client = std::make_shared<ScannerClient>(PVScanningLocalVolumes);
        PVSystemScanner::sharedScanner().addScannerClient(client);
        std::shared_ptr<PVSystem_Daemon> source;
        // The predicate leaves the system it found in source, so after a successful wait source is
        // not null.
        if (!eventually([&] {
                source = PVSystemScanner::sharedScanner().findSystemByIdentifier(m_sourceUUID);
                return source != nullptr;
            }))
            throw std::runtime_error("The scanner never listed the old computer");

        auto request = PVMigrationRequest::create();
        request->type.set(PVRequestType::Traditional);
        request->uuid.set(uuid::generate());
        request->sourceSystemLongTermIdentifier.set(
            PVLongTermIdentifier::of(PVSystemClass::DLDiskBased, m_sourceUUID));
        request->copiesMachineSettings.set(true);
        request->copiesNetworkSettings.set(true);
        request->copiesPrinterSettings.set(true);
        request->copiesTimeZoneSettings.set(true);
        for (const char* name : {"anna", "ben"}) {
            const auto user = source->getUser(name);
            if (!user)
                throw std::runtime_error(std::string("The old computer has no ") + name);
            request->copiesUsers.set(true);
            request->addUserToTransfer(*user);
        }
        using enum PVPathGrouping;
        request->setFileGroupingPaths({OtherFiles, Applications, Settings, ServerData, Printers});
        request->copiesHomeDirectories.set(true);
        PVSystemScanner::sharedScanner().removeScannerClient(client.get());
        return request;
    }

    /// Waits for the next completion that the test has not seen.
    Completion completion() {
        // m_seen counts the completions already handed out. With one recorded and m_seen at 0, the
        // wait ends, entry 0 is returned and m_seen becomes 1; a further call waits for a second
        // completion. One that arrived before the call is thus not lost.
        if (!eventually([&] { return m_listener->completions.get().size() > m_seen; }, 120s))
            throw std::runtime_error("The run never completed");
        return m_listener->completions.get()[m_seen++];
    }

    // Stands for the restart: runs portavo-startup on the new computer's host path, with a limit
    // of 120 seconds. The caller judges the exit status.
    Process::Exit restart() const {
        return must(Process::run({.program = installation::program("portavo-startup"),
                                  .arguments = {"--root", computers->newHostPath().bytes}},
                                 120s));
    }

    // Decodes the in-flight file anew at each call. This is how the parent learns what state the
    // killed child or the start-up tool left behind.
    static std::shared_ptr<PVMigrationRequest> requestOnDisk() {
        return must(PVMigrationRequest::decode(must(
            archive::read(PVMigrationInFlightLocation, PVMigrationRequest::archiveClasses()))));
    }

    // The directory keeps both IDs as text, so they are converted to numbers here. The account
    // must exist and have both attributes, so for anna and ben this is called after the migration.
    static files::Owner ownerOfAccount(const std::string& name) {
        const auto record =
            must(must(directory::Node::openDefault())->record(directory::type::users, name));
        return {static_cast<std::uint32_t>(std::stoul(
                    *directory::firstString(record.attributes(), directory::attribute::uniqueID))),
                static_cast<std::uint32_t>(std::stoul(*directory::firstString(
                    record.attributes(), directory::attribute::primaryGroupID)))};
    }

    // The test body checks this before listing anything, because the code ahead of inFirstDaemon()
    // also runs in the child, and the computers are the parent's.
    std::optional<SampleComputers> computers;

private:
    std::string m_sourceUUID;
    std::optional<SystemRoot> m_parentsRoot;
    const std::shared_ptr<RecordingListener> m_listener = std::make_shared<RecordingListener>();
    std::size_t m_seen = 0;
};

// The request's state marks the stages: AwaitingShove after the first daemon, AwaitingReboot after
// portavo-startup, then from PostReboot to Done in the second daemon. Listings taken at the start
// are the yardstick for the comparisons at the end.
TEST_F(WholeMigration, EverythingOnTheOldComputerArrivesAndTheOldComputerIsLeftAsItWas) {
    std::optional<Listing> before;
    Listing norasHome;
    std::optional<directory::Record> nora;
    if (computers) {
        before = listingOfOld();
        list("/", "Users/nora", norasHome);
        nora = must(must(directory::Node::openDefault())->record(directory::type::users, "nora"));
    }

    inFirstDaemon([&] {
        const auto request = requestForEverything();
        manager().submitMigrationRequest(*request);
        const Completion outcome = completion();
        if (outcome.to != PVRequestState::AwaitingShove)
            throw std::runtime_error("The first half ended elsewhere");
        // What preparing the special start-up leaves.
        const std::string preboot = preboot::identifier().value();
        // The test writes the marker and the boot file itself before the child dies. After the
        // restart it expects migration mode to be off again.
        must(plist::write(preboot::migrationModeMarker(preboot), Dictionary{{"MigrationMode", 1}}));
        must(plist::write(preboot::bootFile(preboot),
                          Dictionary{{"Kernel Flags", "-migrationroot"}}));
    });
    const auto staged = requestOnDisk();
    ASSERT_EQ(staged->state.get(), PVRequestState::AwaitingShove);
    EXPECT_THAT(messageTexts(staged->messages()), IsEmpty());

    const Process::Exit restarted = restart();
    ASSERT_TRUE(restarted.succeeded()) << restarted.status;
    ASSERT_EQ(requestOnDisk()->state.get(), PVRequestState::AwaitingReboot);
    EXPECT_FALSE(preboot::isInMigrationMode());

    // The old disk goes before the second daemon starts, so that daemon has to finish from what is
    // already on the new computer.
    computers->unplugOld();
    startDaemon();
    // Nothing is submitted this time: the manager has to find the request on the disk and carry it
    // on.
    manager().scanRequestQueue();
    const Completion outcome = completion();
    EXPECT_EQ(outcome.from, PVRequestState::PostReboot);
    EXPECT_EQ(outcome.to, PVRequestState::Done);
    EXPECT_THAT(messageTexts(outcome.messages), IsEmpty());
    // The engine's state may lag behind the completion, so it is polled. The acknowledgement then
    // takes the engine from Done to Idle.
    ASSERT_TRUE(eventually([] { return engine().isEngineState(PVEngineState::Done); }));
    engine().acknowledgeCompletedRequest();
    EXPECT_EQ(engine().state(), PVEngineState::Idle);

    // The request is in History, and nothing waits to be put in place.
    EXPECT_FALSE(files::isPresent(PVMigrationInFlightLocation));
    EXPECT_TRUE(files::exists(*PVManager::historyPathForRequest(*staged) / "Request"));
    EXPECT_FALSE(files::isPresent(PVSandboxTools::sandboxPath()));
    const Path deferred = platformStatePath("deferred/");
    if (files::isPresent(deferred)) {
        EXPECT_THAT(must(files::list(deferred)), IsEmpty());
    }

    // Homes, whole, with their owners as the new computer knows them.
    for (const std::string name : {"anna", "ben"}) {
        const std::string home = "Users/" + name;
        const files::Owner owner = ownerOfAccount(name);
        Listing arrived;
        list("/", home, arrived);
        std::size_t compared = 0;
        for (const auto& [path, old] : *before) {
            // The added slash keeps apart a name that merely begins alike: "Users/benjamin" is not
            // below "Users/ben".
            if (path != home && !path.starts_with(home + "/"))
                continue;
            const auto found = arrived.find(path);
            if (found == arrived.end()) {
                ADD_FAILURE() << path << " did not arrive";
                continue;
            }
            // Mode, time and contents must match the old item; the owner is replaced because the
            // account may have other IDs on the new computer.
            Item expected = old;
            expected.owner = owner;
            EXPECT_EQ(found->second, expected) << path;
            ++compared;
        }
        // Guards against a loop that compared nothing: at least 11 items of each home must have
        // been found.
        EXPECT_GT(compared, 10u) << home;
        const auto record =
            must(must(directory::Node::openDefault())->record(directory::type::users, name));
        EXPECT_EQ(
            directory::firstString(record.attributes(), directory::attribute::nfsHomeDirectory),
            "/" + home);
    }

    // The new computer's own account is as it was.
    Listing norasHomeAfter;
    list("/", "Users/nora", norasHomeAfter);
    EXPECT_EQ(norasHomeAfter, norasHome);
    EXPECT_EQ(must(must(directory::Node::openDefault())->record(directory::type::users, "nora"))
                  .attributes(),
              nora->attributes());
    EXPECT_EQ(contentsOf("/Users/Shared/Shopping list.txt"), "Milk\n");

    // Applications and other files, owned as they were.
    for (const char* file :
         {"Applications/Sketchpad.app/Contents/DralOS/Sketchpad",
          "Applications/Ledger.app/Contents/DralOS/Ledger",
          "Library/Application Support/Ledger/Rates.csv", "Library/Fonts/Handwriting.font"}) {
        const Item& old = before->at(file);
        EXPECT_EQ(contentsOf(Path("/") / file), old.contents) << file;
        // Here the numeric user stays that of the old computer, unlike in the homes. The group is
        // not compared.
        EXPECT_EQ(must(files::status(Path("/") / file)).owner.user, old.owner.user) << file;
    }
    EXPECT_EQ(contentsOf("/Projects/Garden/Plan.txt"), "Tomatoes by the wall.\n");
    EXPECT_EQ(must(files::status("/Projects/Garden/Plan.txt")).owner, ownerOfAccount("anna"));

    EXPECT_EQ(contentsOf("/Library/Printers/Inkwell/Inkwell 200.driver"), "A printer's driver\n");
    const auto family =
        must(must(directory::Node::openDefault())->record(directory::type::groups, "family"));
    for (const char* name : {"anna", "ben"})
        EXPECT_TRUE(family.hasValue(directory::attribute::groupMembership, name)) << name;

    // Settings.
    EXPECT_EQ(must(files::readLink("/private/etc/localtime")),
              before->at("private/etc/localtime").contents);
    EXPECT_EQ(contentsOf("/Library/Preferences/org.example.Ledger.plist"),
              before->at("Library/Preferences/org.example.Ledger.plist").contents);
    const Value network =
        must(plist::read("/Library/Preferences/SystemConfiguration/preferences.plist"));
    EXPECT_EQ(network["System"]["System"]["ComputerName"], "Old Computer");

    // The old computer is as it was, but for its path cache.
    computers->plugOldIn();
    ASSERT_TRUE(eventually([] { return files::isPresent(SampleComputers::oldRoot()); }));
    const Listing after = listingOfOld();
    // Two passes name each offending path: this one finds items that changed or vanished, the one
    // below finds items that were added.
    for (const auto& [path, item] : *before) {
        const auto found = after.find(path);
        if (found == after.end())
            ADD_FAILURE() << path << " is gone";
        else
            EXPECT_EQ(found->second, item) << path;
    }
    for (const auto& [path, item] : after)
        EXPECT_TRUE(before->contains(path)) << path << " is new";
}

} // namespace
} // namespace portavo::test
