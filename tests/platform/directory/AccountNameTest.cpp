#include "platform/directory/AccountName.h"
#include "platform/directory/PasswordPolicy.h"
#include "support/Testing.h"

namespace portavo::test {
namespace {

TEST(AccountName, OnlyNamesFitForAnAccountAndAFileAreValid) {
    for (const char* name : {"anna", "anna2", "anna_b", "anna.berg", "a-b", "_x"})
        EXPECT_TRUE(accountName::isValid(name)) << name;
    // Each of these would name a folder other than the account's own, or none.
    for (const char* name : {"/", ".", "..", "", "a/b", "../anna", "-anna", ".anna", "123", "Anna",
                             "anna berg", "anña"}) {
        EXPECT_FALSE(accountName::isValid(name)) << name;
    }
    EXPECT_TRUE(accountName::errorDescription("/"));
    EXPECT_TRUE(accountName::errorDescription(".."));
    EXPECT_FALSE(accountName::errorDescription("anna"));
    EXPECT_TRUE(accountName::errorDescription(std::string(300, 'a')));
}

TEST(AccountName, GeneratedNamesKeepOnlyWhatANameMayHold) {
    EXPECT_EQ(accountName::generate("Anna Berg"), "annaberg");
    EXPECT_EQ(accountName::generate("../x/Y_2"), "xy_2");
    EXPECT_EQ(accountName::generate("Zoë"), "zo");
    EXPECT_EQ(accountName::generate("…"), "");
}

TEST(PasswordPolicy, ShortPasswordsAndTheAccountNameAreRefused) {
    using passwordPolicy::allSatisfied;
    using passwordPolicy::evaluateForNewLocalUser;
    EXPECT_FALSE(allSatisfied(evaluateForNewLocalUser("anna", "abc")));
    EXPECT_FALSE(allSatisfied(evaluateForNewLocalUser("anna", "ANNA")));
    EXPECT_TRUE(allSatisfied(evaluateForNewLocalUser("anna", "four")));
    EXPECT_TRUE(allSatisfied(evaluateForNewLocalUser("anna", "åäöü")));
}

} // namespace
} // namespace portavo::test
