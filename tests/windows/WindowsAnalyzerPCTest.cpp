// The analysis of a PC whose test agent serves a sample PC from a network namespace of its own.

#include "platform/base/Preferences.h"
#include "platform/base/PropertyList.h"
#include "platform/base/Semaphore.h"
#include "platform/system/SystemRoot.h"
#include "rig/sample/PC.h"
#include "sources/ScannerRecorder.h"
#include "sources/network/PVNNetworkDral_DiscoveryPlugin.h"
#include "sources/network/PVSystem_Daemon_Windows.h"
#include "support/NamespacedProgram.h"
#include "support/ScannerClient.h"
#include "support/ScratchRoot.h"
#include "support/Testing.h"
#include "windows/PVWindowsAnalyzer.h"
#include "windows/PVWindowsUser_Daemon.h"

namespace portavo::test {
namespace {

using SizeType = PVWindowsCustomPathSizeType;
using ::testing::ElementsAre;

constexpr std::string_view secret = "analyzer-and-agent";

/// portavo-pcagent in a namespace of its own, joined to the test's by one veth pair.
class ServingPC : public NamespacedProgram {
public:
    explicit ServingPC(const HostPath& pc)
        : NamespacedProgram(
              "portavo-pcagent",
              {"--pc", pc.bytes, "--name", "Anna's PC", "--secret", std::string(secret)}, "pva0",
              "10.87.0.") {}
};

class Heard final : public PVWindowsAnalyzerPreliminaryCustomPathSizeCallback {
public:
    void preliminarySizeForCustomPaths(std::uint64_t size, SizeType type,
                                       const std::optional<std::string>& sid) override {
        lines.with([&](auto& heard) {
            heard.push_back(fmt::format("{} {} {}", static_cast<int>(type), size,
                                        sid ? sid->substr(sid->size() - 4) : "-"));
        });
    }
    Guarded<std::vector<std::string>> lines;
};

class WindowsAnalyzerOfAPC : public ::testing::Test {
protected:
    WindowsAnalyzerOfAPC() {
        pcHost = root.outside().path() / "pc";
        pc = must(sample::makePC(pcHost));
        must(Preferences::standard().setValue(PVWindowsAgentSessionSecretKey,
                                              Value(std::string(secret))));
        scanner().registerDiscoveryPlugin(plugin);
        scanner().addScannerClient(client);
        scanner().updateScannerState();
    }

    std::shared_ptr<PVSystem_Daemon_Windows> connectedPC() {
        std::shared_ptr<PVSystem_Daemon_Windows> found;
        eventually([&] {
            for (const auto& system : plugin->systemList().systems())
                if (auto windows = std::dynamic_pointer_cast<PVSystem_Daemon_Windows>(system))
                    found = windows;
            return found != nullptr;
        });
        if (!found || !found->connectSession())
            return nullptr;
        return found;
    }

    ScratchRoot root;
    HostPath pcHost;
    sample::PC pc;
    std::shared_ptr<PVNNetworkDral_DiscoveryPlugin> plugin =
        std::make_shared<PVNNetworkDral_DiscoveryPlugin>();
    std::shared_ptr<ScannerClient> client = std::make_shared<ScannerClient>(PVScanningHaulway);
};

Dictionary pathEntry(std::string source, bool sourceInHome, std::string target, bool targetInHome) {
    return {{"SourcePath", std::move(source)},
            {"SourcePathInUserHome", sourceInHome},
            {"TargetPath", std::move(target)},
            {"TargetPathInUserHome", targetInHome}};
}

TEST_F(WindowsAnalyzerOfAPC, SizesEveryKindOfCustomPathOnThePCOnce) {
    putFile(
        platformStatePath("managed/com.quinvo.portavo.plist"),
        must(plist::serialize(Dictionary{
            {"CustomBehavior",
             Array{Dictionary{
                 {"Context", "Windows"},
                 {"Paths",
                  Array{pc.customPath,
                        pathEntry("\\AppData\\Roaming\\Sketchpad", true, "/Library/Brushes", false),
                        pathEntry("D:\\Projects", false, "Projects", true),
                        pathEntry("C:\\Users\\Public", false, "/Users/Shared/Public", false),
                        pathEntry("C:\\Nothing", false, "/Nothing", false)}}}}}})),
        0644, {0, 0});
    ServingPC agent(pcHost);
    const auto source = connectedPC();
    ASSERT_TRUE(source);
    const auto analyzer = PVWindowsAnalyzer::create(source, PVSystem_Daemon::currentSystem());
    ASSERT_EQ(analyzer->system(), source);
    const auto heard = std::make_shared<Heard>();
    analyzer->addPreliminaryCustomPathsSizeDelegate(heard);
    const LogCapture log;

    const auto anna = analyzer->userWithSID(pc.users[0].sid);
    const auto jose = analyzer->userWithSID(pc.users[1].sid);
    ASSERT_TRUE(anna && jose);
    const auto sizeOf = [&](SizeType type, const std::shared_ptr<PVUser>& user) {
        std::uint64_t answer = 99;
        analyzer->sizeOfCustomPathsType(type, user, [&](std::uint64_t size) { answer = size; });
        return answer;
    };
    EXPECT_EQ(sizeOf(SizeType::UserToUser, anna), 8u << 10);
    EXPECT_EQ(sizeOf(SizeType::UserToUser, jose), 4u << 10);
    EXPECT_EQ(sizeOf(SizeType::UserToSystem, anna), 8u << 10);
    EXPECT_EQ(sizeOf(SizeType::UserToUser, nullptr), 0u);
    EXPECT_EQ(sizeOf(SizeType::SystemToUser, nullptr), 22u);
    EXPECT_EQ(sizeOf(SizeType::SystemToSystem, nullptr), 5u);

    const auto paths = analyzer->customPaths();
    ASSERT_TRUE(paths);
    ASSERT_EQ(paths->size(), 5u);
    // A home's path keeps the size of the last user who had it.
    EXPECT_EQ(paths->at(0).size, 4u << 10);
    EXPECT_EQ(paths->at(4).size, 0u);
    EXPECT_TRUE(log.contains("Unable to get properties of custom path: C:\\Nothing"));
    EXPECT_THAT(heard->lines.get(), ElementsAre("0 8192 1001", "0 4096 1002", "1 8192 1001",
                                                "1 4096 1002", "3 22 1001", "3 22 1002", "2 5 -"));

    // Components are sized by the PC, after the analysis that has run already.
    Event sized;
    std::uint64_t pictures = 0;
    analyzer->sizeOfComponent(2, [&](std::uint64_t size) {
        pictures = size;
        sized.set();
    });
    ASSERT_TRUE(sized.waitFor(20s));
    EXPECT_EQ(pictures, 256u << 10);
    EXPECT_EQ(heard->lines.get().size(), 7u);
}

} // namespace
} // namespace portavo::test
