// A run from a source that cannot be found again, killed while it staged, is discarded by the
// next daemon. What it wrote to this computer goes with it, and only that: the accounts of this
// computer's own people stay as they are.

#include "accounts/PVUIDGIDTranslator.h"
#include "copy/PVQuarantineManager.h"
#include "copy/PVSandboxTools.h"
#include "engine/manager/ManagerFixture.h"
#include "platform/directory/Node.h"
#include "support/Accounts.h"
#include "windows/PVWindowsMigrationRequest.h"

namespace portavo::test {
namespace {

using namespace directory;
using ::testing::UnorderedElementsAreArray;

struct Source {
    const char* name;
    PVSystemClass systemClass;
};

class DiscardedRun : public ManagerFixture, public ::testing::WithParamInterface<Source> {
protected:
    bool fromPC() const { return GetParam().systemClass == PVSystemClass::Windows; }

    /// A request from the source that was under way, as its last save left it.
    std::shared_ptr<PVMigrationRequest> requestUnderWay() const {
        std::shared_ptr<PVMigrationRequest> request =
            fromPC() ? PVWindowsMigrationRequest::create() : PVMigrationRequest::create();
        request->uuid.set("DISCARDED");
        request->state.set(PVRequestState::Standard);
        request->sourceSystemLongTermIdentifier.set(
            PVLongTermIdentifier::of(GetParam().systemClass, "SOURCE"));
        request->sandboxPath.set(PVSandboxTools::sandboxPath());
        return request;
    }

    /// From a PC, the home that the run chose for the user, as it was free.
    PVSharedUserEntry entry(const std::string& name, bool replaces = false) const {
        PVUserEntry fields{.oldShortName = name, .replacePrevious = replaces, .shortName = name};
        if (fromPC())
            fields.uniqueHome = Path("/Users/" + name + "/");
        return makeShared(std::move(fields));
    }

    /// The account as the run wrote it: from a PC marked with its PC user's SID, from a computer
    /// recorded by the accounts step.
    Record addRunsUser(Node& node, PVMigrationRequest& request, const std::string& name,
                       std::int64_t uid, Attributes changes = {}) const {
        if (fromPC())
            changes.emplace(std::string(attribute::nativePrefix) + "XMigrationSID",
                            Array{Value("S-1-5-21-" + std::to_string(uid))});
        else
            recordWritten(request, name);
        return addUser(node, name, uid, std::move(changes));
    }

    /// What the accounts step keeps of the source's users whose records it wrote.
    static void recordWritten(PVMigrationRequest& request, const std::string& sourceName) {
        request.updateProgress("PVMigrateUserAccountsStep", [&](Dictionary& record) {
            Array names = lookUp(record, "migrateUserEntry").array();
            names.emplace_back(sourceName);
            put(record, "migrateUserEntry", Value(std::move(names)));
        });
    }

    void putInFlight(const PVMigrationRequest& request) const {
        putFile(PVMigrationInFlightLocation, archive::encode(request.encode()));
    }

    void discard() {
        manager().scanRequestQueue();
        manager().waitForRequestQueue();
        ASSERT_FALSE(files::isPresent(PVMigrationInFlightLocation));
    }

    static std::vector<std::string> accounts() {
        std::vector<std::string> names;
        for (const std::string& file : must(files::list(Path(std::string(nodeFolder)) / "users/")))
            names.push_back(Path(file).stem());
        return names;
    }

    static std::vector<std::string> adminMembers() {
        const auto node = must(Node::openDefault());
        std::vector<std::string> names;
        for (const Value& name :
             must(must(node->record(type::groups, "admin")).values(attribute::groupMembership)))
            names.push_back(name.asString().value_or(""));
        return names;
    }
};

TEST_P(DiscardedRun, TakesBackTheNewAccountsItWroteAndItsStagingAndNothingElse) {
    const auto node = must(Node::openDefault());
    // This computer's own: nora, and a carl whose name the incoming carl could not have.
    const Record nora = addUser(*node, "nora", 501);
    const Record carl = addUser(*node, "carl", 503);
    putFile("/Users/nora/Documents/Own.txt", "nora's own");
    putFile("/Users/carl/Documents/Own.txt", "carl's own");
    // What the run wrote: anna and dora anew, ben merged into the ben who was here, and carl
    // under a numbered name.
    const auto request = requestUnderWay();
    const Record anna = addRunsUser(*node, *request, "anna", 502);
    const Record ben = addRunsUser(*node, *request, "ben", 504);
    // Written for the source's carl, who could not have his own name.
    const Record carlAgain = addRunsUser(*node, *request, "carl 1", 505);
    recordWritten(*request, "carl");
    const Record dora = addRunsUser(*node, *request, "dora", 506);
    addGroup(*node, "admin", 80, {nora, anna, ben, carlAgain});
    putFile("/Users/anna/Desktop/.localized", "");
    // Kept by dora, who logged in after the crash.
    putFile("/Users/dora/Desktop/Note.txt", "dora's own");
    putFile(PVSandboxTools::sandboxPath() / "Users/anna/Documents/Letter.txt", "staged");

    request->setUsersToTransfer(
        {entry("anna"), entry("ben", true), entry("carl"), entry("dora"), entry("eve")});
    // The uids in use when it began, and those it gave out; eve's account was never written.
    PVUIDGIDTranslator& translator = *request->uidgidTranslator();
    translator.setExistingUIDs({0, 501, 503, 504});
    if (!fromPC())
        translator.setUidTranslationTable(
            {{501, 502}, {502, 504}, {503, 505}, {504, 506}, {505, 507}});
    putInFlight(*request);

    discard();
    // A PC's accounts are made under their short names alone, so carl 1 is no PC user's.
    std::vector<std::string> staying{"nora", "ben"};
    if (fromPC())
        staying.emplace_back("carl 1");
    EXPECT_EQ(adminMembers(), staying);
    staying.emplace_back("carl");
    EXPECT_THAT(accounts(), UnorderedElementsAreArray(staying));
    EXPECT_EQ(contentsOf("/Users/nora/Documents/Own.txt"), "nora's own");
    EXPECT_EQ(contentsOf("/Users/carl/Documents/Own.txt"), "carl's own");
    // A PC's homes are made in place with their accounts, a computer's are staged. A PC's go
    // into the relocated items with what was kept in them since, and make room for the next run.
    EXPECT_NE(files::isPresent("/Users/anna"), fromPC());
    EXPECT_NE(files::isPresent("/Users/dora"), fromPC());
    const Path relocated = Path(PVQuarantineBasePath);
    EXPECT_EQ(files::isPresent(relocated / "anna/Desktop/.localized"), fromPC());
    if (fromPC()) {
        EXPECT_EQ(contentsOf(relocated / "dora/Desktop/Note.txt"), "dora's own");
    }
    EXPECT_FALSE(files::isPresent(PVSandboxTools::sandboxPath()));
}

// The run was killed before it came to eve. The person then made eve's account by hand, which
// took the next free uid, the one that the run had meant for her, and put files in its home.
TEST_P(DiscardedRun, KeepsAnAccountMadeByHandUnderANameAndUidThatTheRunMeantToGive) {
    const auto node = must(Node::openDefault());
    addUser(*node, "nora", 501);
    const auto request = requestUnderWay();
    addRunsUser(*node, *request, "anna", 502);
    addUser(*node, "eve", 503);
    putFile("/Users/eve/Documents/Own.txt", "eve's own");
    request->setUsersToTransfer({entry("anna"), entry("eve")});
    request->uidgidTranslator()->setExistingUIDs({0, 501});
    if (!fromPC())
        request->uidgidTranslator()->setUidTranslationTable({{501, 502}, {502, 503}});
    putInFlight(*request);

    discard();

    EXPECT_THAT(accounts(), UnorderedElementsAreArray({"nora", "eve"}));
    EXPECT_EQ(contentsOf("/Users/eve/Documents/Own.txt"), "eve's own");
}

// Since the crash, the accounts that the run made for anna and dora were pointed at other homes,
// and olga, who was here, moved into the home that the run made for eve. None of those homes is
// the run's alone, and each stays with what it holds.
TEST_P(DiscardedRun, KeepsAHomeThatIsNotTheRunsAlone) {
    const auto node = must(Node::openDefault());
    addUser(*node, "nora", 501);
    addUser(*node, "olga", 504, {{attribute::nfsHomeDirectory, {"/Users/eve"}}});
    putFile("/Users/nora/Documents/Own.txt", "nora's own");
    putFile("/Users/Shared/Common.txt", "everyone's");
    putFile("/Users/eve/Documents/Own.txt", "olga's own");
    const auto request = requestUnderWay();
    addRunsUser(*node, *request, "anna", 502, {{attribute::nfsHomeDirectory, {"/Users/nora"}}});
    addRunsUser(*node, *request, "dora", 503, {{attribute::nfsHomeDirectory, {"/Users/Shared"}}});
    addRunsUser(*node, *request, "eve", 505);
    request->setUsersToTransfer({entry("anna"), entry("dora"), entry("eve")});
    request->uidgidTranslator()->setExistingUIDs({0, 501, 504});
    if (!fromPC())
        request->uidgidTranslator()->setUidTranslationTable({{501, 502}, {502, 503}, {503, 505}});
    putInFlight(*request);

    discard();

    EXPECT_THAT(accounts(), UnorderedElementsAreArray({"nora", "olga"}));
    EXPECT_EQ(contentsOf("/Users/nora/Documents/Own.txt"), "nora's own");
    EXPECT_EQ(contentsOf("/Users/Shared/Common.txt"), "everyone's");
    EXPECT_EQ(contentsOf("/Users/eve/Documents/Own.txt"), "olga's own");
}

// A request file that names a folder of the system as its staging leaves that folder alone.
TEST_P(DiscardedRun, LeavesAFolderThatIsNoStagingThoughTheRequestNamesIt) {
    putFile("/Users/nora/Documents/Own.txt", "nora's own");
    putFile("/Library/Preferences/Settings.plist", "settings");
    for (const char* staging : {"/Users/", "/Library/../Library/Preferences/"}) {
        const auto request = requestUnderWay();
        request->sandboxPath.set(Path(staging));
        putInFlight(*request);

        discard();
    }
    EXPECT_EQ(contentsOf("/Users/nora/Documents/Own.txt"), "nora's own");
    EXPECT_EQ(contentsOf("/Library/Preferences/Settings.plist"), "settings");
}

INSTANTIATE_TEST_SUITE_P(FromEachSourceThatIsNotFoundAgain, DiscardedRun,
                         ::testing::Values(Source{"Network", PVSystemClass::Network},
                                           Source{"PC", PVSystemClass::Windows}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace portavo::test
