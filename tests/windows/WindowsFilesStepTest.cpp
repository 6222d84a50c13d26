// The custom files step's copiers and owners, on the new sample computer.

#include "windows/WindowsStepRun.h"

#include "copy/PVCopyEngine.h"
#include "windows/copy/PVCopyEngineWindowsPathCopier.h"
#include "windows/steps/PVWindowsMigrateFilesStep.h"
#include "windows/steps/PVWindowsMigrateUserAccountsStep.h"

namespace portavo::test {
namespace {

using namespace ::testing;

class WindowsFilesStep : public WindowsStepRun {
protected:
    void makeAccounts() {
        const auto accounts = std::make_shared<PVWindowsMigrateUserAccountsStep>(engine(), mapper);
        ASSERT_OK(accounts->prepare());
        ASSERT_OK(accounts->process());
    }
    static std::vector<std::shared_ptr<PVCopyEngineWindowsPathCopier>>
    copiersOf(const PVWindowsMigrateFilesStep& step) {
        std::vector<std::shared_ptr<PVCopyEngineWindowsPathCopier>> copiers;
        for (const auto& copier : step.fileCopyEngine()->copiers())
            copiers.push_back(std::dynamic_pointer_cast<PVCopyEngineWindowsPathCopier>(copier));
        return copiers;
    }

    const std::vector<PVWindowsCustomPath> customPaths{
        {.windowsPathRelativeToUserHome = true,
         .dralPathRelativeToUserHome = true,
         .windowsPath = "\\AppData\\Tool",
         .dralPath = "Library/Tool",
         .size = 300},
        {.windowsPath = "C:\\Data", .dralPath = "/Data", .size = 50},
        {.dralPathRelativeToUserHome = true,
         .windowsPath = "C:\\Common",
         .dralPath = "Common",
         .size = 10},
    };
};

TEST_F(WindowsFilesStep, MakesACopierForEachUserOfAUsersPathAndOneForASystemPath) {
    hold({{{"Kim", "Kim Ro"}, "kim"}, {{"Lu", "Lu Ma"}, "lu"}, {{"Mo", "Mo Ek"}, "mo"}});
    makeAccounts();
    const auto step = PVWindowsMigrateFilesStep::create(engine());
    step->setupCopiersForCustomPaths(customPaths);

    std::vector<std::pair<std::string, std::string>> planned;
    for (const auto& copier : copiersOf(*step))
        planned.emplace_back(copier->windowsSourcePath,
                             copier->relativeDestinationPath().value_or(Path()).string());
    EXPECT_THAT(planned,
                ElementsAre(Pair("C:\\Users\\Kim\\AppData\\Tool", "/Users/kim/Library/Tool"),
                            Pair("C:\\Users\\Lu\\AppData\\Tool", "/Users/lu/Library/Tool"),
                            Pair("C:\\Users\\Mo\\AppData\\Tool", "/Users/mo/Library/Tool"),
                            Pair("C:\\Data", "/Data"), Pair("C:\\Common", "/Users/kim/Common"),
                            Pair("C:\\Common", "/Users/lu/Common"),
                            Pair("C:\\Common", "/Users/mo/Common")));
    // Each user's copy counts the whole size of the path.
    EXPECT_EQ(step->totalSize, 3 * 300u + 50u + 3 * 10u);
}

// A copy into a home is its user's; one to a system place is nobody's, never root's, and an
// account that was not made is never read as root either.
TEST_F(WindowsFilesStep, GivesEachCopyItsUsersOwnerOrNobodys) {
    hold({{{"Kim", "Kim Ro"}, "kim"}});
    makeAccounts();
    const auto step = PVWindowsMigrateFilesStep::create(engine());
    step->setupCopiersForCustomPaths(customPaths);
    const auto copiers = copiersOf(*step);
    ASSERT_THAT(copiers, SizeIs(3));
    for (const auto& copier : copiers)
        putFile(*copier->destinationPathConsideringSandbox() / "item", "copied");

    held->usersToTransfer()[0]->with([](PVUserEntry& fields) { fields.finalUID.reset(); });
    step->copierSuceeded(*copiers[2]);
    held->usersToTransfer()[0]->with([](PVUserEntry& fields) { fields.finalUID = 777; });
    step->copierSuceeded(*copiers[0]);
    step->copierSuceeded(*copiers[1]);

    const std::uint32_t nobody = 4294967294;
    for (const auto& [copier, owner] : {std::pair(copiers[0], 777u), std::pair(copiers[1], nobody),
                                        std::pair(copiers[2], nobody)}) {
        const Path item = *copier->destinationPathConsideringSandbox() / "item";
        SCOPED_TRACE(item.string());
        const auto status = must(files::status(item));
        EXPECT_EQ(status.owner, (files::Owner{owner, 20}));
        EXPECT_EQ(status.mode & 07777, 0755u);
    }
}

// The engine may prepare twice, and a suspension cancels the copy engine meanwhile.
TEST_F(WindowsFilesStep, StartsEachRunWithoutTheLastOnesWarnings) {
    hold({{{"Kim", "Kim Ro"}, "kim"}});
    const auto step = PVWindowsMigrateFilesStep::create(engine());
    ASSERT_OK(step->prepare());
    step->fileCopyEngine()->cancel();
    ASSERT_OK(step->prepare());
    EXPECT_EQ(step->fileCopyEngine()->state(), PVCopyEngineState::Idle);

    step->warningWithMessage("left from before the suspension");
    EXPECT_OK(step->process());
    EXPECT_THAT(step->warnings(), IsEmpty());
    EXPECT_EQ(step->estimatedTimeToCompletePhase(PVStepPhase::PreProcess), 1s);
    EXPECT_EQ(step->estimatedTimeToCompletePhase(PVStepPhase::PostProcess), 0s);
}

// Without the PC's file access the path cannot be looked up: the copier fails in its pre-phase,
// and the step answers the warning that names the destination.
TEST_F(WindowsFilesStep, AnswersTheWarningOfAPathThatCannotBeLookedUp) {
    hold({});
    const auto step = PVWindowsMigrateFilesStep::create(engine());
    step->setupCopiersForCustomPaths({customPaths[1]});
    const auto copier = copiersOf(*step).at(0);
    const auto refused = copier->preProcessReturningError();
    ASSERT_FALSE(refused);
    ASSERT_TRUE(refused.error());
    EXPECT_TRUE(refused.error()->is(PVCopyEngineWindowsPathCopierErrorDomain,
                                    PVCopyEngineWindowsPathCopierError::InvalidState));
    EXPECT_EQ(refused.error()->message(), "Source path does not exist.");

    const auto answer = step->process();
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().code(), 2);
    EXPECT_THAT(answer.error().message(), HasSubstr("/Data"));
    EXPECT_FALSE(files::isPresent(staged("/Data")));
}

} // namespace
} // namespace portavo::test
