// A run from a source that cannot be found again, killed while it staged, is discarded by the
// next daemon. What it wrote to this computer goes with it, and only that: the accounts of this
// computer's own people stay as they are.

#include "accounts/PVUIDGIDTranslator.h"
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

    static PVSharedUserEntry entry(const std::string& name, bool replaces = false) {
        return makeShared({.oldShortName = name, .replacePrevious = replaces, .shortName = name});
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
    const Record anna = addUser(*node, "anna", 502);
    const Record ben = addUser(*node, "ben", 504);
    const Record carlAgain = addUser(*node, "carl 1", 505);
    const Record dora = addUser(*node, "dora", 506);
    addGroup(*node, "admin", 80, {nora, anna, ben, carlAgain});
    putFile("/Users/anna/Desktop/.localized", "");
    putFile("/Users/dora/Desktop/.localized", "");
    putFile(PVSandboxTools::sandboxPath() / "Users/anna/Documents/Letter.txt", "staged");

    const auto request = requestUnderWay();
    request->setUsersToTransfer(
        {entry("anna"), entry("ben", true), entry("carl"), entry("dora"), entry("eve")});
    // The uids in use when it began, and those it gave out; eve's account was never written.
    PVUIDGIDTranslator& translator = *request->uidgidTranslator();
    translator.setExistingUIDs({0, 501, 503, 504});
    if (!fromPC())
        translator.setUidTranslationTable(
            {{501, 502}, {502, 504}, {503, 505}, {504, 506}, {505, 507}});
    putFile(PVMigrationInFlightLocation, archive::encode(request->encode()));

    manager().scanRequestQueue();
    manager().waitForRequestQueue();

    EXPECT_FALSE(files::isPresent(PVMigrationInFlightLocation));
    // A PC's accounts are made under their short names alone, so carl 1 is no PC user's.
    std::vector<std::string> staying{"nora", "ben"};
    if (fromPC())
        staying.emplace_back("carl 1");
    EXPECT_EQ(adminMembers(), staying);
    staying.emplace_back("carl");
    EXPECT_THAT(accounts(), UnorderedElementsAreArray(staying));
    EXPECT_EQ(contentsOf("/Users/nora/Documents/Own.txt"), "nora's own");
    EXPECT_EQ(contentsOf("/Users/carl/Documents/Own.txt"), "carl's own");
    // A PC's homes are made in place with their accounts, a computer's are staged.
    EXPECT_NE(files::isPresent("/Users/anna"), fromPC());
    EXPECT_NE(files::isPresent("/Users/dora"), fromPC());
    EXPECT_FALSE(files::isPresent(PVSandboxTools::sandboxPath()));
}

INSTANTIATE_TEST_SUITE_P(FromEachSourceThatIsNotFoundAgain, DiscardedRun,
                         ::testing::Values(Source{"Network", PVSystemClass::Network},
                                           Source{"PC", PVSystemClass::Windows}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace portavo::test
