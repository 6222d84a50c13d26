// Accounts and homes from the old sample computer onto the new one, through the real engine, its
// steps and real folders.

#include "steps/StepRun.h"

#include "accounts/PVUser.h"
#include "platform/base/text/Localization.h"
#include "platform/directory/Node.h"
#include "platform/directory/Schema.h"
#include "platform/files/Walker.h"
#include "sources/PVSystem_Daemon.h"

namespace portavo::test {
namespace {

using namespace ::testing;
namespace attribute = directory::attribute;

/// A record of the new computer as its file holds it, so that any change shows.
std::string recordFile(const std::string& type, const std::string& name) {
    return contentsOf(Path(directory::nodeFolder) / type / (name + ".plist"));
}

/// Every item below a folder, with its owner, mode and contents.
std::map<std::string, std::string> treeOf(const Path& folder) {
    std::map<std::string, std::string> tree;
    files::Walker walker(folder, {});
    while (const files::Walker::Entry* entry = walker.next()) {
        if (entry->visit == files::Walker::Visit::LeaveFolder)
            continue;
        std::string& line = tree[entry->path.string()];
        line = fmt::format("{}:{} {:o}", entry->status.owner.user, entry->status.owner.group,
                           entry->status.mode);
        if (entry->status.isFile())
            line += " " + contentsOf(entry->path);
    }
    return tree;
}

class AccountsRun : public StepRun {
protected:
    std::shared_ptr<PVMigrationRequest> withUsers(const std::vector<std::string>& names) {
        auto request = newRequest();
        request->copiesUsers.set(true);
        request->copiesHomeDirectories.set(true);
        const auto source = computers->oldSystem();
        for (const std::string& name : names)
            request->addUserToTransfer(*source->getUser(name));
        return request;
    }
    std::shared_ptr<PVUser> oldUser(const std::string& name) {
        return computers->oldSystem()->getUser(name);
    }
    static directory::Record account(const std::string& name) {
        return must(must(directory::Node::create("/"))->record(directory::type::users, name));
    }
    static std::optional<std::string> first(const directory::Record& record,
                                            std::string_view attribute) {
        const auto values = record.values(attribute);
        return values && !values->empty() ? values->front().asString() : std::nullopt;
    }
    static std::int64_t uidOf(const std::string& name) {
        return std::stoll(first(account(name), attribute::uniqueID).value_or("-1"));
    }
    static std::vector<std::string> membersOf(const std::string& group) {
        const auto record =
            must(must(directory::Node::create("/"))->record(directory::type::groups, group));
        std::vector<std::string> names;
        for (const Value& value : record.values(attribute::groupMembership).value_or(Array()))
            names.push_back(value.asString().value_or(""));
        return names;
    }
};

TEST_F(AccountsRun, BringsTheAccountsInBesideTheTargetsOwn) {
    const std::string noraBefore = recordFile(directory::type::users, "nora");
    const auto noraHome = treeOf("/Users/nora/");
    const auto& anna = computers->oldComputer().account("anna");

    const Completion outcome = run(*withUsers({"anna", "ben"}));

    EXPECT_EQ(outcome.to, PVRequestState::AwaitingShove);
    EXPECT_THAT(messageTexts(outcome.messages), IsEmpty());
    // nora holds 501 here, so anna needs another id; ben's 502 is then free no more.
    const std::int64_t annaID = uidOf("anna");
    const std::int64_t benID = uidOf("ben");
    EXPECT_GE(annaID, 501);
    EXPECT_NE(annaID, 501);
    EXPECT_GE(benID, 501);
    EXPECT_NE(benID, 501);
    EXPECT_NE(annaID, benID);
    EXPECT_TRUE(account("anna").verifyPassword(anna.password).has_value());
    EXPECT_FALSE(account("anna").verifyPassword("not hers").has_value());
    EXPECT_THAT(account("ben").values(attribute::passwordPolicy).value_or(Array()),
                Contains(Value(directory::newPasswordRequiredPolicy)));
    EXPECT_THAT(account("anna").values(attribute::passwordPolicy).value_or(Array()),
                Not(Contains(Value(directory::newPasswordRequiredPolicy))));
    EXPECT_THAT(membersOf("admin"),
                AllOf(Contains("anna"), Contains("nora"), Not(Contains("ben"))));
    EXPECT_THAT(membersOf("family"), UnorderedElementsAre("anna", "ben"));
    // The homes are staged under the new ids.
    EXPECT_EQ(must(files::status(staged() / "Users/anna/Documents")).owner.user, annaID);
    EXPECT_EQ(must(files::status(staged() / "Users/ben/Documents")).owner.user, benID);

    EXPECT_EQ(recordFile(directory::type::users, "nora"), noraBefore);
    EXPECT_EQ(treeOf("/Users/nora/"), noraHome);
}

enum class Choice { KeepBoth, ReplaceKeepingTheOldHome, ReplaceDeletingTheOldHome };

class Conflict : public AccountsRun, public WithParamInterface<Choice> {};

// The new computer has an "anna" of its own, with files; the old one's "anna" comes.
TEST_P(Conflict, EndsAsChosenOnRealFolders) {
    const Choice choice = GetParam();
    must(computers->newBuilder().addAccount({"anna", "Anna Berg", 502, false}));
    putFile("/Users/anna/Documents/Own.txt", "the new computer's anna", 0644, {502, 20});
    const auto ownHome = treeOf("/Users/anna/");
    const std::string ownRecord = recordFile(directory::type::users, "anna");
    const auto& incoming = computers->oldComputer().account("anna");
    computers->newSystem()->invalidateCachedData();
    const auto anna = oldUser("anna");
    if (choice == Choice::KeepBoth) {
        anna->setShortNameForImport("anna2");
    } else {
        anna->setAllowOverwriteOfConflictedShortName(true);
        anna->setShouldOverwriteConflictedShortName(true);
        anna->setShouldPreserveConflictedHomeDirectory(choice == Choice::ReplaceKeepingTheOldHome);
    }

    const Completion outcome = run(*withUsers({"anna"}));

    EXPECT_EQ(outcome.to, PVRequestState::AwaitingShove);
    EXPECT_THAT(messageTexts(outcome.messages), IsEmpty());
    const std::string name = choice == Choice::KeepBoth ? "anna2" : "anna";
    EXPECT_TRUE(account(name).verifyPassword(incoming.password).has_value());
    EXPECT_THAT(contentsOf(staged() / "Users" / name / "Documents/Letter.txt"), HasSubstr("Anna"));
    EXPECT_FALSE(files::isPresent(staged() / "Users" / name / "Documents/Own.txt"));
    switch (choice) {
    case Choice::KeepBoth:
        EXPECT_EQ(recordFile(directory::type::users, "anna"), ownRecord);
        EXPECT_EQ(treeOf("/Users/anna/"), ownHome);
        EXPECT_NE(uidOf("anna2"), 502);
        EXPECT_FALSE(files::isPresent("/Users/Deleted Users"));
        break;
    case Choice::ReplaceKeepingTheOldHome: {
        EXPECT_EQ(uidOf("anna"), 502) << "the replaced account's id is taken over";
        EXPECT_FALSE(files::isPresent("/Users/anna"));
        const Path kept = "/Users/Deleted Users/anna/Documents/Own.txt";
        EXPECT_EQ(contentsOf(kept), "the new computer's anna");
        EXPECT_EQ(must(files::status(kept)).owner, (files::Owner{99, 99}));
        break;
    }
    case Choice::ReplaceDeletingTheOldHome:
        EXPECT_EQ(uidOf("anna"), 502);
        EXPECT_FALSE(files::isPresent("/Users/anna"));
        EXPECT_FALSE(files::isPresent("/Users/Deleted Users"));
        break;
    }
}

// The home to be kept holds the home of an account that stays, so it cannot go to the archive:
// the incoming home is not copied onto it, and both failures are told.
TEST_F(AccountsRun, NoHomeIsCopiedOntoOneThatHadToStay) {
    must(computers->newBuilder().addAccount({"anna", "Anna Berg", 502, false}));
    putFile("/Users/anna/Documents/Own.txt", "the new computer's anna", 0644, {502, 20});
    must(computers->newBuilder().addAccount({"kid", "Kid Berg", 503, false}));
    auto kidRecord = account("kid");
    must(kidRecord.setValues(attribute::nfsHomeDirectory, {"/Users/anna/kid"}));
    putFile("/Users/anna/kid/Homework.txt", "kid's");
    computers->newSystem()->invalidateCachedData();
    const auto anna = oldUser("anna");
    anna->setAllowOverwriteOfConflictedShortName(true);
    anna->setShouldOverwriteConflictedShortName(true);
    anna->setShouldPreserveConflictedHomeDirectory(true);

    const Completion outcome = run(*withUsers({"anna"}));

    EXPECT_THAT(messageTexts(outcome.messages),
                IsSupersetOf({localized("USERINFO_COPYING_USERS_FAILED"),
                              localized("USERINFO_COPYING_USER_DATA_FAILED", anna->fullName())}));
    EXPECT_EQ(contentsOf("/Users/anna/Documents/Own.txt"), "the new computer's anna");
    EXPECT_EQ(contentsOf("/Users/anna/kid/Homework.txt"), "kid's");
    EXPECT_FALSE(files::isPresent(staged() / "Users/anna"));
}

INSTANTIATE_TEST_SUITE_P(AccountsRun, Conflict,
                         Values(Choice::KeepBoth, Choice::ReplaceKeepingTheOldHome,
                                Choice::ReplaceDeletingTheOldHome));

} // namespace
} // namespace portavo::test
