#include "accounts/steps/PVMigrateUserAccountsStep.h"
#include "engine/run/EngineFixture.h"
#include "platform/base/text/Localization.h"
#include "platform/directory/Node.h"
#include "platform/directory/Schema.h"
#include "platform/files/Anchor.h"
#include "platform/files/Files.h"
#include "platform/system/Installation.h"
#include "sources/PVSystem_Daemon.h"
#include "support/Testing.h"

namespace portavo::test {
namespace {

using namespace directory;

/// The real accounts step, run inside the scripted one of a run between the sample computers.
class AccountsStep : public EngineTest {
protected:
    struct Outcome {
        Result<void> result;
        std::vector<Error> warnings;
        Dictionary progress;
    };

    /// `done` are the users whose accounts an earlier run of the request wrote, and whose turns
    /// it ended.
    Outcome runStep(const std::vector<PVUserEntry>& entries, const std::vector<std::string>& done,
                    const std::function<void(PVMigrationRequest&)>& adjust = {}) {
        const auto request = newRequest();
        const auto source = computers->oldSystem();
        for (const PVUserEntry& entry : entries)
            request->addUserToTransfer(*source->getUser(entry.oldShortName), {}, {}, entry);
        endTurns(*request, done);
        if (adjust)
            adjust(*request);
        Outcome outcome;
        steps->on("UserAccounts.process", [&](PVMigrationEngineStep& scripted) {
            if (targetInstead)
                scripted.engine()->migrationRequest()->targetSystem.set(targetInstead);
            const auto step = std::make_shared<PVMigrateUserAccountsStep>(scripted.engine());
            outcome.result = step->prepare();
            if (outcome.result)
                outcome.result = step->process();
            outcome.warnings = step->warnings();
            outcome.progress = step->migrationRequest()->progressForStep(step->className());
            return Result<>();
        });
        run(*request);
        return outcome;
    }

    /// As an earlier run of the request leaves it that wrote the accounts of `written` and ended
    /// their turns, and those of `ended` without an account.
    static void endTurns(PVMigrationRequest& request, const std::vector<std::string>& written,
                         const std::vector<std::string>& ended = {}) {
        Array accounts;
        for (const std::string& name : written)
            accounts.push_back(Value(name));
        Array turns = accounts;
        for (const std::string& name : ended)
            turns.push_back(Value(name));
        request.setProgress({{"migrateUserEntry", accounts},
                             {"migrateUserSettings", turns},
                             {"savedAccountChoices", true}},
                            "PVMigrateUserAccountsStep");
    }

    /// A holder's password vouches for the tokens after the first.
    static void giveToken(const std::string& name, const std::string& password,
                          std::optional<std::string> holdersPassword = {}) {
        must(must(Node::openDefault())->grantSecureToken({name, password, holdersPassword}));
    }
    static bool hasAccount(const std::string& name) {
        return bool(must(Node::openDefault())->record(type::users, name));
    }
    static bool holds(const std::vector<Error>& warnings, const std::string& message) {
        return std::ranges::any_of(warnings,
                                   [&](const Error& error) { return error.message() == message; });
    }
    std::string noraPassword() const { return computers->newComputer().account("nora").password; }

    /// A resumed run that wrote anna, whose typed password was `typed`, and is to turn disk
    /// encryption on with nora's.
    Outcome encryptAfterAnna(const char* typed) {
        return runStep({{.oldShortName = "anna", .newShortName = "anna", .clearPassword = typed}},
                       {"anna"}, [&](PVMigrationRequest& request) {
                           request.activateCryptwell.set(true);
                           request.secureTokenUser.set("nora");
                           request.secureTokenPassword.set(noraPassword());
                           request.skyvaleBag.set(Dictionary{{"bag", "opaque"}});
                       });
    }

    /// The system that the step takes for its target, in place of the engine's.
    std::shared_ptr<PVSystem_Daemon> targetInstead;
};

enum class Stop { No, MissingCredentials, NamedHolderRefused };

struct HolderCase {
    const char* what;
    /// Written and ended by an earlier run of the request.
    std::vector<std::string> done;
    /// Ended by an earlier run without an account.
    std::vector<std::string> ended;
    /// Given a token before the run; "anna" is then an account of the target.
    std::vector<std::string> holders;
    /// The holder that the request names, with the right password.
    const char* named;
    Stop stops;
    /// Gone from the source since the request was made.
    std::vector<std::string> gone = {};
};

class TokenHolder : public AccountsStep, public ::testing::WithParamInterface<HolderCase> {};

TEST_P(TokenHolder, OnlyAnEarlierHolderOfTheTargetMustVouchForTheAccountsLeft) {
    const HolderCase& test = GetParam();
    // Otto is an administrator of the target without a token.
    must(SampleComputers::newBuilder().addAccount({"otto", "Otto Berg", 503, true, "otto-here"}));
    const std::map<std::string, std::string> passwords{
        {"nora", noraPassword()}, {"anna", "anna-here"}, {"otto", "otto-here"}};
    std::optional<std::string> holdersPassword;
    for (const std::string& holder : test.holders) {
        if (holder == "anna")
            must(SampleComputers::newBuilder().addAccount(
                {"anna", "Anna Own", 502, true, "anna-here"}));
        giveToken(holder, passwords.at(holder), holdersPassword);
        holdersPassword = passwords.at(holder);
    }

    const Outcome outcome = runStep(
        {{.oldShortName = "anna"}, {.oldShortName = "ben"}}, test.done,
        [&](PVMigrationRequest& request) {
            endTurns(request, test.done, test.ended);
            for (const std::string& name : test.gone) {
                must(must(must(Node::create(SampleComputers::oldRoot()))->record(type::users, name))
                         .remove());
                computers->oldSystem()->invalidateCachedData();
            }
            if (test.named) {
                request.secureTokenUser.set(test.named);
                request.secureTokenPassword.set(passwords.at(test.named));
            }
        });

    Stop stopped = Stop::No;
    if (!outcome.result &&
        outcome.result.error().message() == localized("USERINFO_COPYING_FAILED_TOKEN"))
        stopped = Stop::MissingCredentials;
    if (!outcome.result && test.named &&
        outcome.result.error().message() ==
            localized("USERINFO_COPYING_USER_FAILED_TOKEN", test.named))
        stopped = Stop::NamedHolderRefused;
    EXPECT_EQ(stopped, test.stops);
    const auto has = [](const std::vector<std::string>& names, const char* name) {
        return std::ranges::find(names, name) != names.end();
    };
    const bool benIsLeft =
        !has(test.done, "ben") && !has(test.ended, "ben") && !has(test.gone, "ben");
    EXPECT_EQ(hasAccount("ben") || hasAccount("ben 1"), benIsLeft && test.stops == Stop::No);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TokenHolder,
    ::testing::Values(
        HolderCase{"EveryAccountIsWritten", {"anna", "ben"}, {}, {"nora"}, nullptr, Stop::No},
        HolderCase{"BenIsLeft", {"anna"}, {}, {"nora"}, nullptr, Stop::MissingCredentials},
        HolderCase{"BensTurnEndedWithoutAnAccount", {"anna"}, {"ben"}, {"nora"}, nullptr, Stop::No},
        HolderCase{"BenIsGoneFromTheSource", {"anna"}, {}, {"nora"}, nullptr, Stop::No, {"ben"}},
        HolderCase{"TheHolderIsThisRequestsAnna", {"anna"}, {}, {"anna"}, nullptr, Stop::No},
        HolderCase{
            "TheHolderIsTheTargetsOwnAnna", {}, {}, {"anna"}, nullptr, Stop::MissingCredentials},
        HolderCase{"TheRequestNamesTheTargetsHolder", {"anna"}, {}, {"nora"}, "nora", Stop::No},
        HolderCase{"TheRequestNamesThisRequestsAnna",
                   {"anna"},
                   {},
                   {"nora", "anna"},
                   "anna",
                   Stop::NamedHolderRefused},
        HolderCase{"TheRequestNamesAnAdministratorWithoutAToken",
                   {"anna"},
                   {},
                   {"nora"},
                   "otto",
                   Stop::NamedHolderRefused}),
    [](const auto& info) { return std::string(info.param.what); });

TEST_F(AccountsStep, AUserWhoseTurnEndedWithoutAnAccountIsReportedOnceByAResumedRun) {
    const Outcome outcome = runStep({{.oldShortName = "ben"}}, {}, [](PVMigrationRequest& request) {
        endTurns(request, {}, {"ben"});
    });
    const std::string failed =
        localized("USERINFO_COPYING_USER_FAILED", computers->oldComputer().account("ben").fullName);
    EXPECT_TRUE(holds(outcome.warnings, failed));
    EXPECT_EQ(std::ranges::count_if(outcome.warnings,
                                    [&](const Error& error) { return error.message() == failed; }),
              1);
    EXPECT_FALSE(hasAccount("ben"));
}

// The master password comes in the turn of the first user with an encrypted home. A run that
// ended that turn without it, as one whose source went away meanwhile does, leaves it to the next.
TEST_F(AccountsStep, TheMasterPasswordComesAlsoForAnEncryptedHomeWhoseTurnHadEnded) {
    must(SampleComputers::oldBuilder().addFile("/Library/Keychains/CryptwellMaster.keychain",
                                               "master"));
    Record ben = must(must(Node::create(SampleComputers::oldRoot()))->record(type::users, "ben"));
    must(ben.setValues(attribute::homeDirectory,
                       {"<home_dir><url>file://localhost/Users/ben/ben.image</url>"
                        "<path></path></home_dir>"}));
    computers->oldSystem()->invalidateCachedData();

    const Outcome outcome = runStep({{.oldShortName = "ben"}}, {"ben"});

    EXPECT_EQ(must(files::read("/Library/Keychains/CryptwellMaster.keychain")), "master");
    EXPECT_TRUE(outcome.progress.at("migratedCryptwellMasterPassword").isTrue());
}

// The account keeps the password that all standard users share, so somebody must hear of it.
TEST_F(AccountsStep, AStandardAccountThatCannotBeToldToChangeItsPasswordIsAWarning) {
    const HostPath tools = computers->outside().folder("tools");
    const auto anchor = must(files::Anchor::create("/Tools/", tools));
    putFile("/Tools/credrule", "#!/bin/sh\nexit 1\n", 0755);
    installation::setExtraToolFolder(tools);
    const auto& ben = computers->oldComputer().account("ben");
    const Outcome outcome = runStep(
        {{.oldShortName = "ben", .newShortName = "ben", .clearPassword = ben.password}}, {});
    installation::setExtraToolFolder(std::nullopt);

    EXPECT_TRUE(hasAccount("ben"));
    EXPECT_TRUE(
        holds(outcome.warnings, localized("USERINFO_PASSWORD_CHANGE_NOT_REQUIRED", ben.fullName)));
}

// Turning encryption on was asked for, so a target whose disk cannot be encrypted ends the run,
// and the run must say why.
TEST_F(AccountsStep, ATargetThatCannotBeEncryptedEndsTheRunWithAFatalError) {
    targetInstead = PVSystem_Daemon::create("/");
    const Outcome outcome = encryptAfterAnna("right");

    ASSERT_FALSE(outcome.result);
    EXPECT_EQ(outcome.result.error().code(), 3);
    EXPECT_EQ(outcome.result.error().message(), localized("USERINFO_COPYING_FAILED_TOKEN"));
    EXPECT_FALSE(outcome.progress.contains("activateFDE"));
}

struct EncryptionCase {
    const char* what;
    bool annaIsHere;
    const char* typed;
    std::string warning;
};

class Encryption : public AccountsStep, public ::testing::WithParamInterface<EncryptionCase> {};

TEST_P(Encryption, ATriedAndFailedActivationIsAWarningAndIsNotTriedAgain) {
    const EncryptionCase& test = GetParam();
    if (test.annaIsHere)
        must(SampleComputers::newBuilder().addAccount({"anna", "Anna", 502, true, "right"}));

    const Outcome outcome = encryptAfterAnna(test.typed);

    ASSERT_FALSE(outcome.result);
    EXPECT_EQ(outcome.result.error().code(), 2) << "a warning of the step";
    if (!test.warning.empty()) {
        EXPECT_EQ(outcome.result.error().message(), test.warning);
    }
    EXPECT_TRUE(holds(outcome.warnings, outcome.result.error().message()));
    EXPECT_EQ(outcome.progress.at("activateFDE").asBool(), true);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Encryption,
    ::testing::Values(
        EncryptionCase{"NoAccount", false, "right", "Could not find local user record"},
        EncryptionCase{"WrongPassword", true, "wrong",
                       "Verify password failed when promoting local account to token auth."},
        EncryptionCase{"AVolumeInUse", true, "right", ""}),
    [](const auto& info) { return std::string(info.param.what); });

} // namespace
} // namespace portavo::test
