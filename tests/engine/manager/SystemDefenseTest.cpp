/*
 * Asks the manager where a file may really go, given where it is meant to go: the answer is the
 * same path, a relocated folder, the data volume or the request's quarantine. Tests that change
 * the source's version, its synthetic links, the volume's role or the integrity rules do so first,
 * then call beginRun, which sets up the defense for the held request, and then compare the answers
 * of safe.
 */
#include "engine/manager/ManagerFixture.h"
#include "paths/PVPaths.h"
#include "paths/PVPathsCache.h"
#include "platform/base/Exception.h"
#include "platform/base/ScopeGuard.h"
#include "platform/disks/DiskFacts.h"
#include "platform/security/IntegrityProtection.h"
#include "support/Accounts.h"
#include "utils/access/PVSystem_FileManager_ROSV.h"

namespace portavo::test {
namespace {

const Path relocated = "/Users/Shared/Relocated Items/Security";

/// Rejects every path that has "sealed" in it.
class FakeIntegrity final : public IntegrityProtection {
    struct SealedNames final : Rules {
        bool rejectsWriteTo(const Path& path) const override {
            // The rule covers only paths below the template folder. A plain /usr/sealed would
            // pass, so the quarantine test succeeds only if the manager asks about the path as it
            // would lie inside that folder.
            return path.isBelow("/System/Library/Templates/Data") &&
                   path.string().contains("sealed");
        }
    };

    std::shared_ptr<const Rules> parseManifest(const Path&) const override {
        return std::make_shared<SealedNames>();
    }
};

class SystemDefense : public ManagerFixture {
protected:
    SystemDefense() : m_source(m_root.addVolume("Source")) {
        // From before systems had a data volume.
        putSystem(m_source, "10.14");
        // The account goes into the default directory of the running system, which makes
        // /Users/anna a home of the target, not of the source.
        addUser(*must(directory::Node::openDefault()), "anna", 501);
    }

    void beginRun() {
        // The request must be held first, because the setup at the end works on the current one.
        m_request = holdRequest();
        m_pather = PVPaths::create(PVSystem_Daemon::create(m_source),
                                   PVSystem_Daemon::currentSystem(), PVRequestType::Traditional);
        m_pather->setAvoidUsingSystemScanner(true);
        using Overrides = std::map<PVPathOverrideType, PathSet>;
        // Seeds the pather's cache so that it finds these overrides under its key: one prefix that
        // is exempt and one system folder that is redirected.
        m_pather->cache().remember(PVPathsCache::Key<Overrides>{"pathOverridesOfType"}, [] {
            return Overrides{
                {PVPathOverrideType::DoNotCoalescePrefixes, {"/Users/anna/Public/"}},
                {PVPathOverrideType::RedirectedSystemLibrary, {"/System/Library/Sounds/"}}};
        });
        manager().setupSystemDefenseForRequest();
    }

    std::optional<Path> safe(const Path& destination) {
        // Before beginRun the pather is null, and the manager then gives no destination at all.
        return manager().safeDestinationForIntendedDestination(destination, m_pather.get());
    }

    const Path m_source;
    std::shared_ptr<PVMigrationRequest> m_request;
    std::shared_ptr<PVPaths> m_pather;
};

TEST_F(SystemDefense, NothingIsWrittenIntoAHomeOfTheTarget) {
    beginRun();
    // "/Users/annabel" begins with the same letters as anna's home but is another folder, so homes
    // must be compared by whole names.
    for (const Path allowed : {"/Applications/Notes.app/", "/Users/annabel/file", "/System/Extra"})
        EXPECT_EQ(safe(allowed), allowed);
    EXPECT_EQ(safe("/../../opt/tool"), Path("/opt/tool"));
    // Checked before the first redirect, since the flag belongs to the request and stays set from
    // then on.
    EXPECT_FALSE(m_request->systemDefenseTriggered.get());

    EXPECT_EQ(safe("/Users/anna/.profile"), relocated / "Users/anna/.profile");
    // The path is resolved before it is judged, so the detour through /opt does not help, and the
    // trailing slash is kept.
    EXPECT_EQ(safe("/opt/../Users/anna/Music/"), relocated / "Users/anna/Music/");
    EXPECT_TRUE(m_request->systemDefenseTriggered.get());

    EXPECT_EQ(manager().safeDestinationForIntendedDestination("/opt", nullptr), std::nullopt);
    EXPECT_THROW(safe(""), Exception);
}

TEST_F(SystemDefense, SyntheticLinksMatchWholeNamesAndKeepTheirTarget) {
    // Each line holds a name, a tab and a target. "a" leads to b/c, so /a/f becomes
    // /System/Volumes/Data/b/c/f, while the target of "d" already names the data volume and must
    // not get that prefix twice.
    putFile(m_source / "private/etc/synthetic.conf", "a\tb/c\nd\tSystem/Volumes/Data/e\n");
    beginRun();

    EXPECT_EQ(safe("/a/f"), Path("/System/Volumes/Data/b/c/f"));
    EXPECT_EQ(safe("/d/folder/"), Path("/System/Volumes/Data/e/folder/"));
    EXPECT_EQ(safe("/ab"), Path("/ab"));
}

TEST_F(SystemDefense, ADataVolumesFilesGoToTheTargetsOwnDataVolumeIfItHasOne) {
    putSystem(m_source, "13.0");
    beginRun();
    EXPECT_EQ(safe("/opt/tool"), Path("/opt/tool"));

    // Swapped after beginRun, and the next answer already differs: the target's layout is
    // consulted for each question, not fixed by the setup.
    m_pather->comparisonSystem()->setFileSystem(
        std::make_shared<PVSystem_FileManager_ROSV>("/", "/System/Volumes/Data/"));
    EXPECT_EQ(safe("/opt/tool"), Path("/System/Volumes/Data/opt/tool"));
}

TEST_F(SystemDefense, TheReadOnlySystemVolumeTakesOnlyWhatIsRedirected) {
    // The role makes the root count as the system volume. Without it, as in the first test, a path
    // such as /System/Extra passes unchanged.
    must(plist::write(Path("/") / volumeDescriptionName, Dictionary{{"Role", "System"}}));
    beginRun();

    EXPECT_EQ(safe("/System/Library/Sounds/Bell/"), Path("/Library/Sounds/Bell/"));
    EXPECT_EQ(safe("/System/Library/Other/item"), relocated / "System/Library/Other/item");
}

TEST_F(SystemDefense, WhatTheIntegrityRulesRejectGoesToTheHistoryExceptInAnUpgrade) {
    // The manager reads the rules once for its life, which may have begun before this test.
    IntegrityProtection::replace(std::make_shared<FakeIntegrity>());
    manager().loadSealwardConfigFromRoot();
    // The order matters: the real rules must be back before the manager reads them again, or it
    // would keep the fake ones for later tests.
    const ScopeGuard restore([] {
        IntegrityProtection::replace(nullptr);
        manager().loadSealwardConfigFromRoot();
    });
    beginRun();
    const Path quarantine = "/Library/Portavo/History/Migration-HELD/QuarantineRoot";

    EXPECT_EQ(safe("/usr/open"), Path("/usr/open"));
    EXPECT_EQ(safe("/usr/sealed"), quarantine / "usr/sealed");
    EXPECT_TRUE(files::isFolder(quarantine));
    // The name is sealed, but a path in /System is relocated and does not go to the quarantine.
    EXPECT_EQ(safe("/System/sealed"), relocated / "System/sealed");
    // The exempt prefix wins over both the defense of homes and the integrity rules.
    EXPECT_EQ(safe("/Users/anna/Public/sealed"), Path("/Users/anna/Public/sealed"));

    PVManager::setGlobalRequestTypeOverride(PVRequestType::OSUpgrade);
    EXPECT_EQ(safe("/usr/sealed"), Path("/usr/sealed"));
}

} // namespace
} // namespace portavo::test
