// The component copier and the three component steps, with a fake agent that writes the files
// where the copier says, as the component copy action does.

#include "windows/WindowsStepRun.h"

#include "copy/PVCopyEngine.h"
#include "networking/actions/windows/PVNWindowsCopyAction.h"
#include "platform/base/text/Text.h"
#include "platform/files/Anchor.h"
#include "platform/system/processes/Environment.h"
#include "rig/pcagent/PCAgent.h"
#include "rig/sample/PC.h"
#include "support/LoopbackStreams.h"
#include "windows/PVWindowsComponent.h"
#include "windows/PVWindowsMigrationRequest.h"
#include "windows/copy/PVCopyEngineWindowsCopier.h"
#include "windows/steps/PVWindowsMigrateOtherComponentsStep.h"
#include "windows/steps/PVWindowsMigrateSystemComponentsStep.h"
#include "windows/steps/PVWindowsMigrateUserAccountsStep.h"
#include "windows/steps/PVWindowsMigrateUserComponentsStep.h"

namespace portavo::test {
namespace {

using namespace ::testing;
using Type = PVWindowsComponentType;

/// The files that the agent sends for each component, by location.
using Sent = std::map<std::int64_t, std::vector<std::pair<std::string, std::string>>>;

// Makes a component whose RootURL attribute says where on the PC it starts. The size is a declared
// figure, 1000 unless given, and need not match the bytes that the fake agent sends.
std::shared_ptr<PVWindowsComponent> component(Type type, std::int64_t id, std::string rootURL,
                                              std::uint64_t size = 1000) {
    return std::make_shared<PVWindowsComponent>(type, id, "Folder", size, Value(),
                                                Dictionary{{"RootURL", std::move(rootURL)}});
}

class WindowsComponentSteps : public WindowsStepRun {
protected:
    /// Answers each component copy with the files of `sent`; a component that is not listed
    /// fails, and a refused location fails its component once the rest is written.
    void agentSends(Sent sent) {
        // The map moves into the closure, so it lives as long as the answer does. The cast to a
        // reference throws if a step sends anything but a component copy.
        agent->answer = [sent = std::move(sent)](PVNAction& action) -> Result<void> {
            auto& copy = dynamic_cast<PVNWindowsCopyAction&>(action);
            const auto files = sent.find(copy.componentIdentifier());
            // Being absent differs from being listed with no files: the first fails the copy, the
            // second succeeds and writes nothing.
            if (files == sent.end())
                return fail(PlatformError::Failed, "The link was cut");
            bool refused = false;
            for (const auto& [location, contents] : files->second) {
                // The copier decides each path through this delegate call. No path means refusal,
                // and the loop goes on so that the files after it are still written before the
                // error is returned.
                const auto path = copy.delegate()->copyActionPathForXMURLString(copy, location);
                if (!path) {
                    refused = true;
                    continue;
                }
                must(files::createFolders(path->parent()));
                must(files::write(*path, contents));
                const PVNWindowsFile file{location, *path};
                // Progress comes as running totals for the file, half and then whole: 6 bytes
                // report 3 and then 6, while a file of one byte reports 0 and then 1.
                copy.delegate()->copyActionUpdatedFile(copy, file, contents.size() / 2);
                copy.delegate()->copyActionFinishedFile(copy, file, contents.size());
            }
            if (refused)
                return fail(PVNWindowsCopyActionErrorDomain,
                            PVNWindowsCopyActionError::FilesRefused, "Files were refused");
            return {};
        };
    }

    /// Ann, whose home is "/Users/ann_1" because "/Users/ann" belongs to someone else.
    void makeAnn(std::vector<std::shared_ptr<PVWindowsComponent>> chosen) {
        // The occupied home is what pushes Ann to the next name, ann_1. Choosing the components
        // and then running the accounts step must come before a component step, which needs the
        // home and the uid that the accounts step settles.
        putFile("/Users/ann/Desktop/mine", "the other ann's");
        hold({{{"Ann", "Ann Berg", true, "S-1"}, "ann"}});
        Array selected;
        for (const auto& each : chosen)
            selected.push_back(PVWindowsComponentEntry{each, std::nullopt}.toValue());
        held->usersToTransfer()[0]->with(
            [&](PVUserEntry& fields) { fields.selectedComponents = selected; });
        const auto accounts = std::make_shared<PVWindowsMigrateUserAccountsStep>(engine(), mapper);
        ASSERT_OK(accounts->prepare());
        ASSERT_OK(accounts->process());
        ASSERT_EQ(entry(0).uniqueHome, Path("/Users/ann_1"));
    }

    // A copier with no step around it, for tests that ask where a location goes. It shares the
    // fixture's mapper, so a redirection made by the copier can be seen there, and the engine is
    // kept in the fixture so that it outlives this call.
    std::shared_ptr<PVCopyEngineWindowsCopier> looseCopier() {
        copyEngine = std::make_shared<PVCopyEngine>(held);
        copyEngine->setUseSandbox(true);
        auto copier = std::make_shared<PVCopyEngineWindowsCopier>(copyEngine);
        copier->setRelativeDestinationPath(Path("/"));
        copier->setWindowsDralPathMap(mapper);
        return copier;
    }

    /// A PC request for no user, with those components of the computer and of other disks.
    void holdComponents(const std::vector<std::shared_ptr<PVWindowsComponent>>& system,
                        const std::vector<std::shared_ptr<PVWindowsComponent>>& disks) {
        auto request = PVWindowsMigrationRequest::create();
        std::vector<PVWindowsComponentEntry> systemEntries, diskEntries;
        for (const auto& each : system)
            systemEntries.push_back({each, std::nullopt});
        for (const auto& each : disks)
            diskEntries.push_back({each, "Data"});
        request->setSystemComponentDicts(std::move(systemEntries));
        request->setOtherDiskComponentDicts(std::move(diskEntries));
        hold({}, request);
        // The component lists belong to the PC request, so what the fixture holds must still be of
        // that type.
        ASSERT_TRUE(std::dynamic_pointer_cast<PVWindowsMigrationRequest>(held));
    }

    std::shared_ptr<PVCopyEngine> copyEngine;
};

TEST_F(WindowsComponentSteps, CopiesIntoTheAccountsOwnHomeAndGivesItItsOwner) {
    const auto documents = component(Type::Documents, 5, "x-migration://user.Ann.documents/");
    makeAnn({documents});
    agentSends({{5, {{"x-migration://user.Ann.documents/Plans/report.txt", "report"}}}});
    const auto step = PVWindowsMigrateUserComponentsStep::create(engine(), mapper);
    ASSERT_OK(step->prepare());
    // Both totals come from the declared size of the component, not from the 6 bytes that arrive.
    EXPECT_EQ(step->totalSize, 1000u);
    EXPECT_EQ(PVWindowsMigrateUserComponentsStep::finalSizeWithEngine(*engine()), 1000u);

    ASSERT_OK(step->process());
    // The location names the PC user Ann, and the mapper turns that into the account's own home.
    // The other ann's home must get nothing, even in staging.
    const Path report = staged("/Users/ann_1/Documents/Plans/report.txt");
    EXPECT_EQ(contentsOf(report), "report");
    EXPECT_FALSE(files::isPresent(staged("/Users/ann/")));
    const std::uint32_t uid = *entry(0).finalUID;
    // The home, a folder between and the file are checked, since the owner has to be set all the
    // way down. The mask 07777 drops the file type bits and keeps the permission bits, so the
    // plain file too is expected to show 0755.
    for (const Path& item :
         {staged("/Users/ann_1/"), staged("/Users/ann_1/Documents/Plans/"), report}) {
        SCOPED_TRACE(item.string());
        const auto status = must(files::status(item));
        EXPECT_EQ(status.owner, (files::Owner{uid, 20}));
        EXPECT_EQ(status.mode & 07777, 0755u);
    }

    const auto parameters = entry(0).importParameters;
    ASSERT_TRUE(parameters);
    EXPECT_THAT(parameters->user, SizeIs(1));
    // Parameters are grouped by component type: Documents are under key 1, and the path in them
    // starts at the home.
    ASSERT_THAT(parameters->components, ElementsAre(Key(1)));
    ASSERT_THAT(parameters->components.at(1), SizeIs(1));
    EXPECT_EQ(parameters->components.at(1)[0]["path"].asString(), "/Documents/");
    EXPECT_EQ(parameters->components.at(1)[0]["attributes"]["RootURL"].asString(),
              "x-migration://user.Ann.documents/");
}

// One failed component leaves no file with root; a repeat after the link is back is a clean run
// that collects each component's parameters once.
TEST_F(WindowsComponentSteps, FixesOwnersAfterAFailedCopyAndRepeatsCleanly) {
    makeAnn({component(Type::Documents, 5, "x-migration://user.Ann.documents/"),
             component(Type::Documents, 6, "x-migration://user.Ann.documents/"),
             component(Type::Pictures, 7, "x-migration://user.Ann.pictures/")});
    // Component 6 is missing from the answers and so fails, between two that are answered. The
    // file of component 5 must still end up with Ann's uid, not with the owner that wrote it.
    agentSends({{5, {{"x-migration://user.Ann.documents/a.txt", "a"}}},
                {7, {{"x-migration://user.Ann.pictures/p.img", "p"}}}});
    const auto step = PVWindowsMigrateUserComponentsStep::create(engine(), mapper);
    ASSERT_OK(step->prepare());

    const auto failed = step->process();
    ASSERT_FALSE(failed);
    ASSERT_THAT(step->warnings(), SizeIs(1));
    EXPECT_EQ(step->warnings()[0].code(), 3);
    EXPECT_EQ(must(files::status(staged("/Users/ann_1/Documents/a.txt"))).owner.user,
              *entry(0).finalUID);

    agentSends({{5, {{"x-migration://user.Ann.documents/a.txt", "a"}}},
                {6, {{"x-migration://user.Ann.documents/b.txt", "b"}}},
                {7, {{"x-migration://user.Ann.pictures/p.img", "p"}}}});
    // Prepare runs again on the same step object, and what the first run left must not count
    // twice. Components 5 and 6 are both Documents and give two under key 1; an entry left from
    // the first run would make three. Pictures give one under key 3.
    ASSERT_OK(step->prepare());
    ASSERT_OK(step->process());
    EXPECT_THAT(step->warnings(), IsEmpty());
    const auto parameters = *entry(0).importParameters;
    EXPECT_THAT(parameters.user, SizeIs(1));
    EXPECT_THAT(parameters.components.at(1), SizeIs(2));
    EXPECT_THAT(parameters.components.at(3), SizeIs(1));
}

// The shared folder and a disk's folder are made once, each showing its name through a marker
// whose entry stays one entry whatever the disk is called, in a file named for the language.
TEST_F(WindowsComponentSteps, MakesTheSharedAndDiskFoldersOnceWithTheirNames) {
    // LC_ALL outranks LC_MESSAGES, which outranks LANG, so the three are cleared to get the plain
    // case. With none set, the marker is en.strings.
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"})
        environment::set(variable, std::nullopt);
    hold({});
    const auto copier = looseCopier();
    const Path shared = staged("/Users/Shared/Shared Files From PC.localized/");
    EXPECT_EQ(copier->copyPathForXMURLString("x-migration://shared.x.file/f", true), shared / "f");
    const Path marker = shared / ".localized/en.strings";
    EXPECT_EQ(contentsOf(marker), text::toUtf16WithByteOrderMark(
                                      R"("Shared Files From PC" = "Shared Files from PC";)"));
    // With the marker deleted, a second file for the same folder does not bring it back, which
    // shows that the folder is set up just once.
    must(files::remove(marker));
    copier->copyPathForXMURLString("x-migration://shared.x.file/g", true);
    EXPECT_FALSE(files::isPresent(marker));

    // The language is read when a folder is made, not when the copier is: sv_SE.UTF-8 is set
    // afterwards and still gives sv.strings. The quote and backslash in the disk name stay as they
    // are in the folder name but are escaped inside the strings file, where they would otherwise
    // break the quoted text.
    environment::set("LANG", "sv_SE.UTF-8");
    const auto disk = copier->copyPathForXMURLString(R"(x-migration://disk.Q"D\.file/a)", true);
    ASSERT_TRUE(disk);
    const Path diskFolder = staged(R"(/Users/Shared/Files From Q"D\.localized/)");
    EXPECT_EQ(*disk, diskFolder / "a");
    EXPECT_EQ(contentsOf(diskFolder / ".localized/sv.strings"),
              text::toUtf16WithByteOrderMark(R"("Files From Q\"D\\" = "Files from Q\"D\\";)"));
}

TEST_F(WindowsComponentSteps, SendsAnUnmigratedUsersFilesToSharedAndRefusesWhatLeavesItsPlace) {
    // Ann has a home to be, but her account was not made: no one would own that folder.
    hold({{{"Ann", "Ann Berg"}, "ann"}});
    held->usersToTransfer()[0]->with([](PVUserEntry& fields) { fields.uniqueHome = "/Users/ann"; });
    const auto copier = looseCopier();
    EXPECT_EQ(copier->copyPathForXMURLString("x-migration://user.Ann.documents/a.txt", false),
              Path("/Users/Shared/Ann/Documents/a.txt"));
    EXPECT_EQ(copier->copyPathForXMURLString("x-migration://user.Zed.documents/z.txt", false),
              Path("/Users/Shared/Zed/Documents/z.txt"));
    // The flag chooses the tree: false gives the final path, true the same path in staging.
    EXPECT_EQ(copier->copyPathForXMURLString("x-migration://user.Zed.documents/z.txt", true),
              staged("/Users/Shared/Zed/Documents/z.txt"));
    // The redirection stays for the rest of the run.
    EXPECT_EQ(mapper->pathForXMURLString("x-migration://user.Zed.music/m"),
              Path("/Users/Shared/Zed/Music/m"));

    // The first climbs out of the user's folder, the second hides a user named ".." behind percent
    // escapes, and the third does not parse. A refusal must come before folders are made, in the
    // final place and in staging alike.
    for (const char* location : {"x-migration://user.Eve.documents/../../../../etc/passwd",
                                 "x-migration://user.%2E%2E.documents/x", "not a location"}) {
        SCOPED_TRACE(location);
        EXPECT_EQ(copier->copyPathForXMURLString(location, true), std::nullopt);
    }
    EXPECT_FALSE(files::isPresent("/Users/Shared/Eve"));
    EXPECT_FALSE(files::isPresent(staged("/Users/Shared/Eve")));
}

TEST_F(WindowsComponentSteps, FailsAComponentWhoseFileIsRefusedButKeepsTheRest) {
    makeAnn({component(Type::Documents, 5, "x-migration://user.Ann.documents/")});
    // From /Users/ann_1/Documents, three steps up reach the root, so the second file would land at
    // /x and is refused. The first stays on disk, but the component counts as failed and no
    // parameters are recorded for it.
    agentSends({{5,
                 {{"x-migration://user.Ann.documents/ok.txt", "ok"},
                  {"x-migration://user.Ann.documents/../../../x", "bad"}}}});
    const auto step = PVWindowsMigrateUserComponentsStep::create(engine(), mapper);
    ASSERT_OK(step->prepare());

    EXPECT_FALSE(step->process());
    EXPECT_EQ(contentsOf(staged("/Users/ann_1/Documents/ok.txt")), "ok");
    EXPECT_FALSE(entry(0).importParameters->components.contains(1));
}

TEST_F(WindowsComponentSteps, DescribesAComponentOfNoSize) {
    hold({});
    // The copier has neither an engine nor a size to show, and its description must still be
    // complete.
    auto copier = std::make_shared<PVCopyEngineWindowsCopier>();
    copier->setComponent(component(Type::Music, 9, "x-migration://user.Ann.music/", 0));
    EXPECT_THAT(copier->description(), AllOf(HasSubstr("(0 MB)"), EndsWith("No Engine Yet")));
}

// The shared folder and the disks' folders get the owner and mode of "/Users/Shared"; a folder of
// a PC user who is not migrated is no disk's and is left alone.
TEST_F(WindowsComponentSteps, GivesTheSharedAndDiskFoldersTheOwnerOfUsersShared) {
    // Mode 01777 differs from the 0755 expected in a user's home and from the 0644 of a freshly
    // written file, so finding it on the copied items shows that it was taken from this folder.
    must(files::createFolders("/Users/Shared/"));
    must(files::setOwner("/Users/Shared/", {0, 0}));
    must(files::setMode("/Users/Shared/", 01777));
    holdComponents({component(Type::UsersShared, 20, "x-migration://shared.x.file/")},
                   {component(Type::OtherDisk, 30, "x-migration://disk.Data.file/")});
    // Component 30 also sends a file of Zed, who is not in the request. It lands under
    // /Users/Shared/Zed, outside both named folders, and keeps the 0644 it was written with.
    agentSends({{20, {{"x-migration://shared.x.file/Public/p.txt", "p"}}},
                {30,
                 {{"x-migration://disk.Data.file/Photos/a.img", "a"},
                  {"x-migration://user.Zed.documents/z.txt", "z"}}}});

    const auto system = PVWindowsMigrateSystemComponentsStep::create(engine(), mapper);
    const auto other = PVWindowsMigrateOtherComponentsStep::create(engine(), mapper);
    ASSERT_OK(system->prepare());
    ASSERT_OK(other->prepare());
    ASSERT_OK(system->process());
    ASSERT_OK(other->process());

    for (const Path& item : {staged("/Users/Shared/Shared Files From PC.localized/Public/p.txt"),
                             staged("/Users/Shared/Files From Data.localized/Photos/a.img")}) {
        SCOPED_TRACE(item.string());
        const auto status = must(files::status(item));
        EXPECT_EQ(status.owner, (files::Owner{0, 0}));
        EXPECT_EQ(status.mode & 07777, 01777u);
    }
    EXPECT_EQ(must(files::status(staged("/Users/Shared/Zed/Documents/z.txt"))).mode & 07777, 0644u);

    // A finished file is named where it will be, which makes its folder there with its name.
    for (const Path& folder : {Path("/Users/Shared/Shared Files From PC.localized/"),
                               Path("/Users/Shared/Files From Data.localized/")}) {
        SCOPED_TRACE(folder.string());
        EXPECT_TRUE(files::isPresent(folder / ".localized/en.strings"));
        EXPECT_FALSE(files::isPresent(folder / "Photos"));
    }
}

TEST_F(WindowsComponentSteps, ChangesNothingWhenNoSharedDataArrived) {
    // Nothing chosen is a success, not an error, and must not create the staged folder as a side
    // effect.
    holdComponents({}, {});
    const auto system = PVWindowsMigrateSystemComponentsStep::create(engine(), mapper);
    ASSERT_OK(system->prepare());
    EXPECT_EQ(system->totalSize, 0u);
    EXPECT_OK(system->process());
    EXPECT_FALSE(files::isPresent(staged("/Users/Shared/")));
}

// The whole of the copy against the test agent and its sample PC: José's files reach his account's
// home, whose name is not his PC name, and the link cut in mid-copy is taken up again.
TEST_F(WindowsComponentSteps, CopiesAUsersComponentsFromTheTestAgent) {
    const HostPath pcFolder = computers->outside().path() / "pc";
    must(sample::makePC(pcFolder));
    // The anchor ties /Volumes/PCDisks, where the handler looks, to the sample's folder, so it is
    // kept until the test ends.
    const auto disks = must(files::Anchor::create("/Volumes/PCDisks", pcFolder));
    const auto pcAgent = std::make_shared<PCAgentHandler>(Path("/Volumes/PCDisks"), nullptr);
    // Counts the cuts left. The first action sees 1, runs against the agent with the cut and,
    // having failed, is sent again; later actions see 0 or less and run straight through. The
    // counter is shared so that copies of the closure still count as one.
    auto cuts = std::make_shared<std::atomic<int>>(1);
    agent->answer = [pcAgent, cuts](PVNAction& action) -> Result<void> {
        // The proxy sends again after a broken link, as the session does.
        if (cuts->fetch_sub(1) > 0 && !runAgainst(*pcAgent, action, 3))
            return runAgainst(*pcAgent, action);
        return runAgainst(*pcAgent, action);
    };
    const auto jose = PVWindowsUser_Daemon::create(pcAgent->profile()["users"].array().at(1));
    ASSERT_TRUE(jose);
    ASSERT_EQ(jose->name(), "José");

    // The account is called jose while the PC user is José, so a right path below proves the
    // mapping from PC name to home.
    hold({{{"José", "José Núñez", false, "S-2"}, "jose"}});
    Array selected;
    for (const auto& each : jose->components())
        selected.push_back(PVWindowsComponentEntry{each, std::nullopt}.toValue());
    held->usersToTransfer()[0]->with([&](PVUserEntry& fields) {
        fields.userObject = jose;
        fields.selectedComponents = selected;
    });
    const auto accounts = std::make_shared<PVWindowsMigrateUserAccountsStep>(engine(), mapper);
    ASSERT_OK(accounts->prepare());
    ASSERT_OK(accounts->process());

    const auto step = PVWindowsMigrateUserComponentsStep::create(engine(), mapper);
    ASSERT_OK(step->prepare());
    ASSERT_OK(step->process());
    EXPECT_EQ(contentsOf(staged("/Users/jose/Documents/Notas.txt")), "Comprar pan.\n");
    EXPECT_EQ(contentsOf(staged("/Users/jose/Desktop/Lista.txt")), "Llamar a Anna.\n");
    EXPECT_EQ(must(files::status(staged("/Users/jose/Desktop/Lista.txt"))).owner.user,
              *entry(0).finalUID);
    EXPECT_THAT(entry(0).importParameters->components, SizeIs(2));
}

} // namespace
} // namespace portavo::test
