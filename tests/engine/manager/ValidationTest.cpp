#include "engine/manager/ManagerFixture.h"
#include "platform/backup/BLSession.h"
#include "platform/base/text/Localization.h"
#include "platform/packages/Receipt.h"

namespace portavo::test {
namespace {

constexpr std::string_view valid = "valid";
constexpr std::string_view noReason = "no reason";

/// One of the two above, or the key of the reason.
std::string verdict(const PVValidation& validation) {
    if (validation || !validation.rejectionReason)
        return std::string(validation ? valid : noReason);
    for (const auto& [key, text] : StringTable::shared().entries()) {
        if (text == *validation.rejectionReason)
            return key;
    }
    return "no text for " + *validation.rejectionReason;
}

const Path versionFile = "System/Library/Basework/SystemVersion.plist";
const Path database = "private/var/db/dslocal/nodes/Default";

using Validation = ManagerFixture;

TEST_F(Validation, TellsASystemFromWhatOnlyLooksLikeOne) {
    struct Case {
        std::string name;
        std::vector<Path> added;
        std::vector<Path> removed;
        std::string_view expected;
    };
    const std::vector<Case> cases = {
        {"plain", {}, {}, valid},
        {"one installer sign", {"private/etc/rc.install"}, {}, valid},
        {"two installer signs",
         {"private/etc/rc.install", "Packages"},
         {},
         "INELIGIBLE_DRALOS_INSTALL_MEDIA"},
        {"Install DralOS", {".IAInstallPartition"}, {}, "INELIGIBLE_DRALOS_INSTALL_MEDIA"},
        {"marker under another name", {".IAInstallPartition"}, {}, valid},
        {"no version", {}, {versionFile}, noReason},
        {"data volume", {packages::dataTemplateReceiptPath()}, {versionFile}, valid},
        {"garbled version", {versionFile}, {}, "INELIGIBLE_DralOS_TOO_OLD"},
        {"boot folder", {"com.quinvo.boot.R/x"}, {}, valid},
        {"booter", {"com.quinvo.boot.S/x"}, {database}, noReason},
        {"no database", {}, {database}, "INELIGIBLE_OTHER_DRALOS"},
        {"split",
         {Path("Device") / database / "x", packages::deviceTemplateReceiptPath()},
         {database},
         valid},
        {"split without receipt", {Path("Device") / database / "x"}, {database}, noReason},
    };
    for (const Case& each : cases) {
        const Path root = m_root.addVolume(each.name);
        putSystem(root);
        for (const Path& path : each.removed)
            must(files::remove(root / path));
        for (const Path& path : each.added)
            putFile(root / path);
        EXPECT_EQ(verdict(PVManager::validateSystemAtPath(root)), each.expected) << each.name;
    }

    const Path server = m_root.addVolume("server");
    putSystem(server, "10.7.5");
    must(files::copy(server / versionFile, server / "System/Library/Basework/ServerVersion.plist"));
    EXPECT_EQ(verdict(PVManager::validateSystemAtPath(server, /*serverSystemsAllowed=*/true)),
              "INELIGIBLE_DRALOS_SERVER");
}

TEST_F(Validation, ABackupAnswersForItsOwnCaseRuleAndMayBeLight) {
    BLVolumeStoreInfo backup{.url = m_root.addVolume("Backup"), .isCaseSensitive = true};
    putSystem(backup.url);
    EXPECT_EQ(verdict(PVManager::validateSystemAtBLVolumeStoreInfo(backup)),
              "INELIGIBLE_TARGET_NOT_CASESENSITIVE");
    backup.isCaseSensitive = false;
    EXPECT_FALSE(PVManager::validateSystemAtBLVolumeStoreInfo(backup).isLite);

    must(files::remove(backup.url / versionFile));
    const PVValidation light = PVManager::validateSystemAtBLVolumeStoreInfo(backup);
    EXPECT_TRUE(light.isValid && light.isLite);

    must(files::remove(backup.url / database));
    EXPECT_FALSE(PVManager::validateSystemAtBLVolumeStoreInfo(backup));

    EXPECT_FALSE(PVManager::validateArchiveInstallSystemAtPath(backup.url));
    putSystem(backup.url / "Recovered Items", "12.0");
    EXPECT_TRUE(PVManager::validateArchiveInstallSystemAtPath(backup.url));
}

TEST_F(Validation, VersionsAreComparedAsNumbers) {
    using Cases = std::map<std::string_view, std::string_view>;
    for (const auto& [version, expected] : Cases{{"10.6.8", "INELIGIBLE_DralOS_TOO_OLD"},
                                                 {"9.9", "INELIGIBLE_DralOS_TOO_OLD"},
                                                 {"10.7", valid},
                                                 {"10.10", valid},
                                                 {"13.6", valid},
                                                 {"14.1", "INELIGIBLE_DRALOS_UPGRADE_REQUIRED"},
                                                 {"100", "INELIGIBLE_DRALOS_UPGRADE_REQUIRED"}})
        EXPECT_EQ(verdict(PVManager::validateSystemProductVersion(version)), expected) << version;
    EXPECT_TRUE(PVManager::validateSystemProductVersion("99", ""));

    for (const auto& [version, expected] : Cases{{"", "INELIGIBLE_WINDOWS_CLIENT_TOO_OLD"},
                                                 {"2.4.0.9", "INELIGIBLE_WINDOWS_CLIENT_TOO_OLD"},
                                                 {"2.4.1.0", valid},
                                                 {"2.10", valid},
                                                 {"3.0.0.0", "INELIGIBLE_WINDOWS_CLIENT_TOO_NEW"},
                                                 {"10", "INELIGIBLE_WINDOWS_CLIENT_TOO_NEW"}})
        EXPECT_EQ(verdict(PVManager::validateWindowsClientVersion(version)), expected) << version;

    EXPECT_EQ(PVManager::oneDecimalVersion("10.15.7"), "10.15");
    EXPECT_EQ(PVManager::oneDecimalVersion("11"), "11");
}

} // namespace
} // namespace portavo::test
