#include "accounts/steps/PVMigrateUserAccountsStep.h"
#include "engine/run/EngineFixture.h"
#include "platform/base/text/Localization.h"
#include "platform/directory/Node.h"
#include "platform/directory/Schema.h"
#include "platform/files/Files.h"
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
        Array names;
        for (const std::string& name : done)
            names.push_back(Value(name));
        request->setProgress({{"migrateUserEntry", names},
                              {"migrateUserSettings", names},
                              {"savedAccountChoices", true}},
                             "PVMigrateUserAccountsStep");
        if (adjust)
            adjust(*request);
        Outcome outcome;
        steps->on("UserAccounts.process", [&](PVMigrationEngineStep& scripted) {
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

    static void giveToken(const std::string& name, const std::string& password) {
        must(must(Node::openDefault())->grantSecureToken({name, password}));
    }
    static bool hasAccount(const std::string& name) {
        return bool(must(Node::openDefault())->record(type::users, name));
    }
    static bool holds(const std::vector<Error>& warnings, const std::string& message) {
        return std::ranges::any_of(warnings,
                                   [&](const Error& error) { return error.message() == message; });
    }
    std::string noraPassword() const { return computers->newComputer().account("nora").password; }
};

struct HolderCase {
    const char* what;
    std::vector<std::string> done;
    /// Given a token before the run; "anna" is then an account of the target.
    const char* holder;
    bool stops;
};

class TokenHolder : public AccountsStep, public ::testing::WithParamInterface<HolderCase> {};

TEST_P(TokenHolder, OnlyAnEarlierHolderOfTheTargetMustVouchForTheAccountsLeft) {
    const HolderCase& test = GetParam();
    if (std::string_view(test.holder) == "anna") {
        must(
            SampleComputers::newBuilder().addAccount({"anna", "Anna Own", 502, true, "anna-here"}));
        giveToken("anna", "anna-here");
    } else {
        giveToken("nora", noraPassword());
    }

    const Outcome outcome = runStep({{.oldShortName = "anna"}, {.oldShortName = "ben"}}, test.done);

    const bool stopped = !outcome.result && outcome.result.error().message() ==
                                                localized("USERINFO_COPYING_FAILED_TOKEN");
    EXPECT_EQ(stopped, test.stops);
    const bool benIsLeft = std::ranges::find(test.done, "ben") == test.done.end();
    EXPECT_EQ(hasAccount("ben") || hasAccount("ben 1"), benIsLeft && !test.stops);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TokenHolder,
    ::testing::Values(HolderCase{"EveryAccountIsWritten", {"anna", "ben"}, "nora", false},
                      HolderCase{"BenIsLeft", {"anna"}, "nora", true},
                      HolderCase{"TheHolderIsThisRequestsAnna", {"anna"}, "anna", false},
                      HolderCase{"TheHolderIsTheTargetsOwnAnna", {}, "anna", true}),
    [](const auto& info) { return std::string(info.param.what); });

TEST_F(AccountsStep, AUserWhoseTurnEndedWithoutAnAccountIsReportedOnceByAResumedRun) {
    std::vector<Error> warnings;
    const Outcome outcome = runStep({{.oldShortName = "ben"}}, {}, [](PVMigrationRequest& request) {
        request.setProgress(
            {{"migrateUserSettings", Array{Value("ben")}}, {"savedAccountChoices", true}},
            "PVMigrateUserAccountsStep");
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

    const Outcome outcome =
        runStep({{.oldShortName = "anna", .newShortName = "anna", .clearPassword = test.typed}},
                {"anna"}, [&](PVMigrationRequest& request) {
                    request.activateCryptwell.set(true);
                    request.secureTokenUser.set("nora");
                    request.secureTokenPassword.set(noraPassword());
                    request.skyvaleBag.set(Dictionary{{"bag", "opaque"}});
                });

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
