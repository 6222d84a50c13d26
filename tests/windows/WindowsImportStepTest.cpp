// The import step with the real per-user helper, and the wireless networks against a fake client.

#include "windows/WindowsStepRun.h"

#include "engine/progress/PVEngineProgress.h"
#include "platform/base/text/Localization.h"
#include "platform/files/Anchor.h"
#include "platform/security/SystemKeychain.h"
#include "platform/system/Installation.h"
#include "platform/system/network/WirelessClient.h"
#include "service/client/MigrationHelper_Client.h"
#include "windows/PVWindowsComponent.h"
#include "windows/steps/PVWindowsImportUserDataStep.h"
#include "windows/steps/PVWindowsMigrateUserAccountsStep.h"
#include "windows/steps/PVWindowsUserDataImporter.h"
#include "windows/steps/PVWindowsWiFiProfile.h"

namespace portavo::test {
namespace {

using namespace ::testing;

/// Records what is asked of the wireless client, passwords included.
class RecordingWireless final : public WirelessClient {
public:
    std::vector<std::string> interfaceNames() const override { return {}; }
    void stopHostAPMode(const std::string&) override {}
    void activate() override { calls.push_back("activate"); }
    void invalidate() override { calls.push_back("invalidate"); }
    std::optional<WirelessNetworkProfile>
    knownNetworkProfileMatching(const WirelessNetworkProfile& profile) const override {
        return profile.ssid.bytes == "Known" ? std::optional(profile) : std::nullopt;
    }
    Result<void> addKnownNetworkProfile(const WirelessNetworkProfile& profile) override {
        calls.push_back(fmt::format("add {} {} {}", profile.ssid.bytes,
                                    profile.supportedSecurityTypes, profile.autoJoinDisabled));
        return {};
    }
    void useSystemKeychainDomain() override { calls.push_back("system keychain"); }
    int setPasswordForNetwork(const Data& ssid, const std::string& password) override {
        calls.push_back(fmt::format("password {} {}", ssid.bytes, password));
        return ssid.bytes == "Locked" ? -25300 : 0;
    }

    std::vector<std::string> calls;
};

Dictionary network(std::string ssid, std::optional<std::string> security, std::string password,
                   bool autoConnect = true) {
    Dictionary profile{
        {"Ssid", std::move(ssid)}, {"Password", std::move(password)}, {"AutoConnect", autoConnect}};
    if (security)
        profile.emplace("SecurityType", *security);
    return profile;
}

/// A helper for each account that answers the errors given for its user id.
class ScriptedImporter final : public PVWindowsUserDataImporter {
public:
    std::vector<Error> importData(std::uint32_t uid, const std::string&,
                                  const PVUserEntry::ImportParameters&,
                                  const PVWindowsDralPathMapper&) override {
        imported.push_back(uid);
        const auto found = errors.find(uid);
        return found == errors.end() ? std::vector<Error>{} : found->second;
    }

    std::map<std::uint32_t, std::vector<Error>> errors;
    std::vector<std::uint32_t> imported;
};

class WindowsImportStep : public WindowsStepRun {
protected:
    void TearDown() override {
        WirelessClient::replace(nullptr);
        PVWindowsUserDataImporter::replace(nullptr);
        WindowsStepRun::TearDown();
    }

    /// The accounts of the users, made by the accounts step.
    void makeAccounts() {
        const auto accounts = std::make_shared<PVWindowsMigrateUserAccountsStep>(engine(), mapper);
        ASSERT_OK(accounts->prepare());
        (void)accounts->process();
    }
    void giveSettings(std::size_t index, Array profiles) {
        held->usersToTransfer()[index]->with([&](PVUserEntry& fields) {
            fields.importParameters
                ->components[std::to_underlying(PVWindowsComponentType::UserSettings)]
                .push_back(Dictionary{
                    {"attributes", Dictionary{{"Saved Wi-Fi Profiles", std::move(profiles)}}}});
        });
    }
    std::shared_ptr<PVWindowsImportUserDataStep> makeStep() {
        return std::make_shared<PVWindowsImportUserDataStep>(engine(), mapper);
    }

    const std::shared_ptr<RecordingWireless> wireless = std::make_shared<RecordingWireless>();
};

// The helper runs as each user and leaves the data where it is; the user whose account was not
// made is not imported, and certainly not as root.
TEST_F(WindowsImportStep, ImportsEachMadeAccountThroughItsHelperAndAddsItsNetworksLastFirst) {
    WirelessClient::replace(wireless);
    hold({{{"Bo", "Bo Li"}, "bo"}, {{"Odd", "Odd One"}, ""}});
    held->usersToTransfer()[1]->with([](PVUserEntry& fields) { fields.shortName.reset(); });
    makeAccounts();
    ASSERT_TRUE(entry(0).finalUID);
    ASSERT_FALSE(entry(1).finalUID);
    giveSettings(0, {network("Home", "WPA2PSK", "pw-home"), network("Cafe", "open", "pw-cafe"),
                     network("Known", "WPA", "pw-known"),
                     network("Odd", std::nullopt, "pw-odd", false),
                     network("Locked", "WPA", "pw-locked"), Value("not a profile")});
    putFile("/Users/bo/Documents/kept.txt", "kept");

    LogCapture log;
    const auto step = makeStep();
    ASSERT_OK(step->prepare());
    ASSERT_OK(step->postProcess());
    EXPECT_THAT(step->warnings(), IsEmpty());
    EXPECT_TRUE(log.contains("Data import for user Bo succeeded.")) << log.text();
    EXPECT_FALSE(log.contains("Importing user data for user Odd"));
    EXPECT_EQ(contentsOf("/Users/bo/Documents/kept.txt"), "kept");

    // A known network is left alone, an open one and one of no type get no password, and one
    // whose password cannot be stored is not added.
    EXPECT_THAT(wireless->calls,
                ElementsAre("activate", "system keychain", "password Locked pw-locked",
                            "add Odd 512 true", "add Cafe 512 false", "system keychain",
                            "password Home pw-home", "add Home 16 false", "invalidate"));
    for (const char* password : {"pw-home", "pw-locked", "pw-known"}) {
        SCOPED_TRACE(password);
        EXPECT_FALSE(log.contains(password));
    }
}

// The helper's errors fail the run at that user, with all of them, and the later users wait for
// another run.
TEST_F(WindowsImportStep, AFailedImportStopsAtThatUserWithAllTheHelpersErrors) {
    const auto importer = std::make_shared<ScriptedImporter>();
    PVWindowsUserDataImporter::replace(importer);
    hold({{{"Bo", "Bo Li"}, "bo"}, {{"Cy", "Cy Ng"}, "cy"}, {{"Di", "Di Wu"}, "di"}});
    makeAccounts();
    ASSERT_TRUE(entry(1).finalUID);
    importer->errors[*entry(1).finalUID] = {Error("MigrationHelperErrorDomain", 7, "mail"),
                                            Error("MigrationHelperErrorDomain", 8, "contacts")};

    LogCapture log;
    const auto step = makeStep();
    ASSERT_OK(step->prepare());
    const auto failed = step->postProcess();
    ASSERT_FALSE(failed);
    EXPECT_EQ(importer->imported,
              (std::vector<std::uint32_t>{*entry(0).finalUID, *entry(1).finalUID}));
    EXPECT_EQ(failed.error().code(), std::to_underlying(PVMigrationClientError::FatalError));
    EXPECT_EQ(failed.error().message(), localized("USERINFO_COPYING_USER_DATA_FAILED", "Cy Ng"));
    EXPECT_THAT(step->warnings(), ElementsAre(failed.error()));
    const Error* cause = failed.error().underlying();
    ASSERT_TRUE(cause);
    EXPECT_EQ(cause->domain(), "PVWindowsImportUserDataStepError");
    EXPECT_EQ(cause->code(), 3);
    EXPECT_EQ(cause->message(), "Failed to import data for user");
    EXPECT_THAT(cause->userInfo().at("MultipleUnderlyingErrorsKey").array(), SizeIs(2));
    EXPECT_TRUE(log.contains("Data import for user Bo succeeded."));
    EXPECT_TRUE(log.contains("Failed to import data for Cy"));
    EXPECT_FALSE(log.contains("Importing user data for user Di"));

    // Only the user who was imported counts towards the progress of the import.
    const auto phase =
        PVEngineProgress::sharedEngineProgress().phase(PVEngineProgressPhaseNameWindowsImport);
    ASSERT_TRUE(phase);
    EXPECT_EQ(phase->completedItems + phase->completedItemsSinceLastUpdate, 1u);
}

TEST_F(WindowsImportStep, EstimatesTwoSecondsAUserForTheProcessPhaseButRegistersFifteen) {
    hold({{{"Bo", "Bo Li"}, "bo"}, {{"Cy", "Cy Ng"}, "cy"}});
    const auto step = makeStep();
    EXPECT_EQ(step->estimatedTimeToCompletePhase(PVStepPhase::Process), 4s);
    EXPECT_EQ(step->estimatedTimeToCompletePhase(PVStepPhase::PostProcess), 0s);
    ASSERT_OK(step->prepare());
    const auto phase =
        PVEngineProgress::sharedEngineProgress().phase(PVEngineProgressPhaseNameWindowsImport);
    ASSERT_TRUE(phase);
    EXPECT_EQ(phase->expectedTime, 30s);
    EXPECT_EQ(phase->totalItems, 2u);
}

// The helper judges by the user it runs as: as root it refuses, and says why.
TEST_F(WindowsImportStep, AHelperThatRefusesGivesItsErrorAndOneThatCannotStartAConnectionError) {
    hold({});
    MigrationHelper_Client asRoot(0, "run");
    const auto refused = asRoot.doImportWithParameters({}, *mapper);
    ASSERT_THAT(refused, SizeIs(1));
    EXPECT_EQ(refused[0].domain(), "MigrationHelperErrorDomain");

    std::optional<Error> why;
    EXPECT_FALSE(asRoot.encryptDiskWithSkyvaleUser("a@b", "pw", "bo", "pw", {}, &why));
    EXPECT_TRUE(why);

    // A helper that dies at once.
    const HostPath tools = computers->outside().folder("tools");
    const auto anchor = must(files::Anchor::create("/Tools/", tools));
    putFile("/Tools/migrationhelper", "#!/bin/sh\nexit 1\n", 0755);
    installation::setExtraToolFolder(tools);
    MigrationHelper_Client broken(512, "run");
    EXPECT_THAT(broken.doImportWithParameters({}, *mapper), SizeIs(1));
    why.reset();
    EXPECT_FALSE(broken.encryptDiskWithSkyvaleUser("a@b", "pw", "bo", "pw", {}, &why));
    EXPECT_FALSE(why);
    installation::setExtraToolFolder(std::nullopt);
}

// This computer has no radio: the password is kept in the system keychain, and the network
// cannot be added, which fails only that profile.
TEST_F(WindowsImportStep, ANetworkCannotBeAddedWithoutARadioButItsPasswordIsKept) {
    const auto profile = PVWindowsWiFiProfile::profileFromDictionary(
        network("Garden", "WPA2PSK", "tomato-wifi-2024", false));
    EXPECT_EQ(profile.description(),
              "<SSID: Garden, Has Password: 1, Security Type: 16, Auto Connect: 0>");
    const auto added = profile.addToInterface(*WirelessClient::shared());
    ASSERT_FALSE(added);
    EXPECT_TRUE(added.error().is(PVWindowsWiFiProfileImportDomain,
                                 PVWindowsWiFiProfileImportError::AddingProfileFailed));
    ASSERT_TRUE(added.error().underlying());
    EXPECT_EQ(SystemKeychain::shared()->passwordForAccount("Garden", "Portavo_Wireless_Passwords"),
              "tomato-wifi-2024");
}

} // namespace
} // namespace portavo::test
