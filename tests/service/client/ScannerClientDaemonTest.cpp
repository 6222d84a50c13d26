#include "platform/security/Entitlements.h"
#include "platform/system/root/SystemRoot.h"
#include "rig/sample/Computers.h"
#include "service/client/PVDaemonLauncher.h"
#include "service/client/PVDralUser_Client.h"
#include "service/client/PVSystemScanner_Client.h"
#include "service/client/systems/PVSystem_Client_DLDiskBased.h"
#include "service/daemon/PVDQPCClientConnection.h"
#include "support/TemporaryFolder.h"
#include "support/Testing.h"

#include <filesystem>

namespace portavo::test {
namespace {

class LocalVolumes final : public PVSystemScannerClient {
public:
    const Observable<std::uint64_t>& requestedClientScannerState() const override { return state; }
    Observable<std::uint64_t> state{PVScanningLocalVolumes};
};

// The mirrors as a real daemon reports them: what it sends must make sense to them.
TEST(ScannerClientWithTheDaemon, MirrorsAPluggedInComputerWithItsAccounts) {
    const TemporaryFolder folder;
    const HostPath newRoot = folder.path() / "new";
    must(sample::makeNewComputer(newRoot));
    const auto old = must(sample::makeOldComputer(folder.path() / "old"));
    const SystemRoot root = must(SystemRoot::open(newRoot));
    must(entitlements::set(HostPath(std::filesystem::read_symlink("/proc/self/exe").string()),
                           kPVDaemonConnectionEntitlementName, Value(true)));
    PVDaemonLauncher launcher({.root = newRoot, .volumes = {folder.path() / "old"}});
    ASSERT_OK(launcher.ensureDaemon());

    const auto scanner = PVSystemScanner_Client::sharedScannerClient();
    const auto client = std::make_shared<LocalVolumes>();
    scanner->addScannerClient(client);

    const auto current = PVSystem_Client::currentSystem();
    ASSERT_TRUE(current);
    EXPECT_EQ(current->location(), Url::fromPath(Path("/")));

    std::shared_ptr<PVSystem_Client_DLDiskBased> source;
    ASSERT_TRUE(eventually([&] {
        for (const auto& system : scanner->displaySystems()) {
            if (system->volumeName() == old.volumeName)
                source = std::dynamic_pointer_cast<PVSystem_Client_DLDiskBased>(system);
        }
        return source != nullptr;
    }));
    EXPECT_EQ(source->displayName(), old.volumeName);
    EXPECT_EQ(source->uiRank(), 6u);
    EXPECT_EQ(scanner->findSystemByIdentifier(*source->primaryIdentifier()), source);

    std::shared_ptr<PVDralUser_Client> anna;
    for (const auto& user : source->allUsers()) {
        if (user->name() == "anna")
            anna = std::dynamic_pointer_cast<PVDralUser_Client>(user);
    }
    ASSERT_TRUE(anna);
    EXPECT_EQ(anna->sourceSystem(), source);
    EXPECT_EQ(anna->uid(), old.account("anna").uid);
    // The password is anna's, but nobody of that name holds a secure token on this computer.
    EXPECT_FALSE(anna->validatePassword(old.account("anna").password));
    // Nor is the disk encrypted.
    EXPECT_FALSE(source->validateFDEPassword(old.account("anna").password));
    EXPECT_FALSE(source->allGroups().empty());
}

} // namespace
} // namespace portavo::test
