/*
 * Runs the Windows analyzer with null for both of its systems, so that what is tested is its own
 * logic: which managed entry supplies the custom paths, how often the analysis runs, and in what
 * order listeners are told. The tests of paths write preferences under a ScratchRoot first, then
 * ask for sizes, and the first question starts the analysis. The analysis logs a line when it
 * starts, so a LogCapture made before that question lets a test count the runs. The listener test
 * calls the notify methods itself and needs no profile.
 */
#include "platform/base/Preferences.h"
#include "platform/base/values/PropertyList.h"
#include "platform/system/root/SystemRoot.h"
#include "support/ScratchRoot.h"
#include "support/Testing.h"
#include "windows/PVWindowsAnalyzer.h"

namespace portavo::test {
namespace {

using SizeType = PVWindowsCustomPathSizeType;
using ::testing::ElementsAre;

void imposeCustomBehavior(const Value& behaviors) {
    putFile(platformStatePath("managed/com.quinvo.portavo.plist"),
            must(plist::serialize(Dictionary{{"CustomBehavior", behaviors}})), 0644, {0, 0});
}

Dictionary pathEntry(std::string source, bool sourceInHome, std::string target, bool targetInHome) {
    return {{"SourcePath", std::move(source)},
            {"SourcePathInUserHome", sourceInHome},
            {"TargetPath", std::move(target)},
            {"TargetPathInUserHome", targetInHome}};
}

// The search resumes one character after the last match, so overlapping matches count: "aa" occurs
// twice in "aaa".
std::size_t countOf(const std::string& text, std::string_view piece) {
    std::size_t count = 0;
    for (auto at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1))
        ++count;
    return count;
}

std::uint64_t sizeOf(PVWindowsAnalyzer& analyzer, SizeType type) {
    std::uint64_t answer = 99;
    analyzer.sizeOfCustomPathsType(type, nullptr, [&](std::uint64_t size) { answer = size; });
    return answer;
}

TEST(WindowsAnalyzer, WithoutAManagedEntryThereAreNoCustomPathsAndEverySizeIsNothing) {
    ScratchRoot root;
    // What a user sets without a profile does not count.
    must(
        Preferences(PVManagedPreferencesDomain)
            .setValue("CustomBehavior",
                      Array{Dictionary{{"Context", "Windows"},
                                       {"Paths", Array{pathEntry("C:\\X", false, "/X", false)}}}}));
    EXPECT_FALSE(PVWindowsAnalyzer::hasCustomPaths());

    const auto analyzer = PVWindowsAnalyzer::create(nullptr, nullptr);
    const LogCapture log;
    // The cast 7 is a value outside the four named kinds before it and must also give zero. Five
    // queries share one analysis, which the log count below confirms.
    for (const SizeType type :
         {SizeType::UserToUser, SizeType::UserToSystem, SizeType::SystemToSystem,
          SizeType::SystemToUser, static_cast<SizeType>(7)})
        EXPECT_EQ(sizeOf(*analyzer, type), 0u);
    EXPECT_TRUE(analyzer->isSystemAnalyzed());
    EXPECT_EQ(analyzer->customPaths(), std::nullopt);
    EXPECT_EQ(
        countOf(log.text(), "Preference for \"CustomBehavior\" are not trusted or do not exist"),
        1u);
    EXPECT_EQ(countOf(log.text(), "Analyzing Windows system..."), 1u);
}

TEST(WindowsAnalyzer, TakesThePathsOfTheFirstImposedEntryForPCsAndSkipsMalformedOnes) {
    ScratchRoot root;
    // The string and the entry for another context are passed over, the third entry is taken, and
    // the fourth is ignored though it also names Windows. Of the four paths in the third, the one
    // without a target and the bare 5 are dropped, leaving two.
    imposeCustomBehavior(Array{
        "not an entry",
        Dictionary{{"Context", "Dral"}, {"Paths", Array{pathEntry("C:\\Z", false, "/Z", false)}}},
        Dictionary{{"Context", "Windows"},
                   {"Paths", Array{pathEntry("\\AppData\\Tool", true, "Library/Tool", true),
                                   Dictionary{{"SourcePath", "C:\\NoTarget"}}, 5,
                                   pathEntry("C:\\Data", false, "/Users/Shared/Data", false)}}},
        Dictionary{{"Context", "Windows"},
                   {"Paths", Array{pathEntry("C:\\Second", false, "/S", false)}}},
    });
    EXPECT_TRUE(PVWindowsAnalyzer::hasCustomPaths());

    const auto analyzer = PVWindowsAnalyzer::create(nullptr, nullptr);
    const auto paths = analyzer->customPathsFromProfile();
    ASSERT_TRUE(paths);
    ASSERT_EQ(paths->size(), 2u);
    EXPECT_EQ(paths->at(0),
              (PVWindowsCustomPath{true, true, "\\AppData\\Tool", "Library/Tool", 0}));
    EXPECT_EQ(paths->at(1).windowsPath, "C:\\Data");
    EXPECT_FALSE(paths->at(1).isPerUser());

    // A PC that cannot describe its paths adds nothing, and the analysis still ends.
    const LogCapture log;
    // Cancelling while nothing runs must not stick: the analysis asked for next still has to
    // finish.
    analyzer->cancelAnalysis();
    analyzer->ensureSystemIsAnalyzed();
    EXPECT_TRUE(analyzer->isSystemAnalyzed());
    EXPECT_EQ(analyzer->customPaths()->at(1).size, 0u);
    EXPECT_EQ(sizeOf(*analyzer, SizeType::SystemToSystem), 0u);
    EXPECT_TRUE(log.contains("Unable to get properties of custom path: C:\\Data"));
    EXPECT_TRUE(log.contains("Loaded 2 custom paths from profile: "));
}

TEST(WindowsAnalyzer, IsAnalysedOnceWhoeverAsks) {
    ScratchRoot root;
    const auto analyzer = PVWindowsAnalyzer::create(nullptr, nullptr);
    const LogCapture log;
    std::vector<std::thread> askers;
    // Four threads race for the first analysis. They are joined before the log is read, and before
    // the analyzer they use by reference goes away.
    for (int asker = 0; asker < 4; ++asker)
        askers.emplace_back([&] { analyzer->ensureSystemIsAnalyzed(); });
    for (auto& asker : askers)
        asker.join();
    analyzer->sizeOfComponent(3, {});
    EXPECT_EQ(countOf(log.text(), "Analyzing Windows system..."), 1u);
    EXPECT_EQ(analyzer->analysisQueue().label(), "Analysis Queue");
}

// Implements both callbacks so that one object can sit in both lists, and shares one vector
// between listeners so that their relative order is visible. The vector has no lock; the test
// reads it right after notifying, so delivery must be done by then.
class Listener final : public PVWindowsAnalyzerPreliminaryComponentSizeCallback,
                       public PVWindowsAnalyzerPreliminaryCustomPathSizeCallback {
public:
    explicit Listener(std::string name, std::shared_ptr<std::vector<std::string>> heard)
        : m_name(std::move(name)), m_heard(std::move(heard)) {}

    void preliminarySizeForComponent(std::uint64_t size, std::int64_t component) override {
        m_heard->push_back(fmt::format("{} {} {}", m_name, component, size));
    }
    void preliminarySizeForCustomPaths(std::uint64_t size, SizeType type,
                                       const std::optional<std::string>& sid) override {
        m_heard->push_back(
            fmt::format("{} {} {} {}", m_name, static_cast<int>(type), size, sid.value_or("-")));
    }

private:
    std::string m_name;
    std::shared_ptr<std::vector<std::string>> m_heard;
};

TEST(WindowsAnalyzer, TellsItsListenersInTheOrderTheyCame) {
    const auto analyzer = PVWindowsAnalyzer::create(nullptr, nullptr);
    const auto heard = std::make_shared<std::vector<std::string>>();
    const auto first = std::make_shared<Listener>("first", heard);
    const auto second = std::make_shared<Listener>("second", heard);
    // The two lists are filled in opposite orders, which rules out an order by name or address.
    // The entry for component 8 must not bring the first listener a second line for component 7.
    analyzer->addPreliminarySizeDelegate(second, 7);
    analyzer->addPreliminarySizeDelegate(first, 7);
    analyzer->addPreliminarySizeDelegate(first, 8);
    analyzer->addPreliminaryCustomPathsSizeDelegate(first);
    analyzer->addPreliminaryCustomPathsSizeDelegate(second);

    analyzer->notifyPreliminarySizeDelegatesForComponent(7, 10);
    analyzer->notifyPreliminarySizeDelegatesForCustomPaths(12, SizeType::SystemToSystem, {});
    // Removal goes by raw pointer and, for components, by number too. Each listener leaves one
    // list and must stay in the other, so 11 reaches the first and 30 reaches the second;
    // component 9 has no listener and yields nothing.
    analyzer->removePreliminarySizeDelegate(second.get(), 7);
    analyzer->removePreliminaryCustomPathsSizeDelegate(first.get());
    analyzer->notifyPreliminarySizeDelegatesForComponent(7, 11);
    analyzer->notifyPreliminarySizeDelegatesForComponent(9, 1);
    analyzer->notifyPreliminarySizeDelegatesForCustomPaths(30, SizeType::SystemToUser, "S-1");

    EXPECT_THAT(*heard, ElementsAre("second 7 10", "first 7 10", "first 2 12 -", "second 2 12 -",
                                    "first 7 11", "second 3 30 S-1"));
}

} // namespace
} // namespace portavo::test
