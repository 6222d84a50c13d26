// An upgrade of this computer: the installer put the new system in place and queued a request
// for after the restart, whose source is this computer's own volume. The daemon takes it from the
// queue, runs it, and relocates what the installed list calls incompatible.

#include "engine/request/PVMigrationRequest.h"
#include "platform/base/Uuid.h"
#include "platform/base/values/PropertyList.h"
#include "platform/files/Files.h"
#include "platform/system/Installation.h"
#include "platform/system/processes/Process.h"
#include "platform/system/root/SystemRoot.h"
#include "rig/sample/Computers.h"
#include "sources/PVLongTermIdentifier.h"
#include "steps/PVCollectIncompatibleApps.h"
#include "support/TemporaryFolder.h"
#include "support/Testing.h"

#include <csignal>
#include <filesystem>
#include <fstream>

namespace portavo::test {
namespace {

// Expected destination of the listed application. As a path on the sample computer, it resolves
// there while that computer's root is open.
const Path relocatedApp = "/Users/Shared/Relocated Items/Incompatible/Old Tool.app/";

/// Prepares the computer as the installer leaves it, with the root open only meanwhile.
std::string prepareUpgradedComputer(const HostPath& root) {
    const sample::Computer computer = must(sample::makeNewComputer(root));
    const SystemRoot open = must(SystemRoot::open(root));

    const sample::Builder computerFiles("/");
    must(computerFiles.addApplication("Old Tool", "com.example.oldtool", "1.0"));
    must(computerFiles.addApplication("Good Tool", "com.example.goodtool", "1.0"));

    const Path list = Path(std::string(PVCollectIncompatibleApps::listBundlePath)) /
                      "Contents/Resources/IncompatibleAppsList.plist";
    must(files::createFolders(list.parent()));
    must(plist::write(list.parent().parent() / "Info.plist", Dictionary{{"KFBundleVersion", "7"}}));
    // Old Tool is listed and Good Tool is not, so the second shows that an application off the
    // list stays where it is.
    must(plist::write(list,
                      Dictionary{{"IncompatibleSoftwareListVersion", "7"},
                                 {"IncompatiblePaths",
                                  Array{Dictionary{{"Application Name", "Old Tool"},
                                                   {"Path", "/Applications/Old Tool.app"}}}}}));

    const auto request = PVMigrationRequest::create();
    request->uuid.set(uuid::generate());
    request->type.set(PVRequestType::OSUpgrade);
    // With this state the daemon takes the request up at the part after the restart; no earlier
    // daemon has run here.
    request->state.set(PVRequestState::PostReboot);
    request->copiesUsers.set(true);
    request->copiesMachineSettings.set(true);
    // The identifier comes from the volume UUID of the computer just made, so source and
    // destination are the same computer.
    request->sourceSystemLongTermIdentifier.set(
        PVLongTermIdentifier::of(PVSystemClass::DLDiskBased, computer.volumeUUID));
    const Path queued = "/Library/Portavo/Queue/MigrationRequest-1.000000";
    must(files::createFolders(queued.parent()));
    must(archive::write(queued, request->encode()));
    return *request->uuid.get();
}

TEST(Upgrade, RunsFromItsQueueFileToHistoryAndRelocatesAnIncompatibleApplication) {
    const TemporaryFolder folder;
    const HostPath root = folder.path() / "computer";
    const std::string uuid = prepareUpgradedComputer(root);
    // A host path, because the root is not open here. The UUID ties the folder to this one
    // request, and the file's appearance is the sign that the request has been archived.
    const HostPath history =
        root / fmt::format("Library/Portavo/History/Migration-{}/Request", uuid);

    Process daemon = must(Process::start(
        {.program = installation::program("portavod"), .arguments = {"--root", root.bytes}}));
    // The result is kept rather than asserted at once: a failed ASSERT leaves the test
    // immediately, which would skip the signal and the wait below.
    const bool archived = eventually([&] { return std::filesystem::exists(history.bytes); }, 90s);
    daemon.signal(SIGTERM);
    daemon.wait();
    // Reads the log anew at each call, through a host path, so it works with the root closed. A
    // log that does not exist gives an empty text.
    const auto logOf = [&] {
        std::ifstream log((root / "private/var/log/portavo.log").bytes);
        return std::string(std::istreambuf_iterator<char>(log), {});
    };
    ASSERT_TRUE(archived) << logOf();

    const SystemRoot open = must(SystemRoot::open(root));
    EXPECT_TRUE(files::isFolder(relocatedApp)) << logOf();
    EXPECT_FALSE(files::exists("/Applications/Old Tool.app/"));
    EXPECT_TRUE(files::isFolder("/Applications/Good Tool.app/"));
    EXPECT_FALSE(files::exists("/Library/Portavo/Queue/In-Flight"));
    const Path document = "/Users/Shared/Relocated Items/Quarantine.lpdf/en.lproj/Quarantine.pdf";
    EXPECT_TRUE(must(files::read(document)).starts_with("%PDF")) << logOf();
}

} // namespace
} // namespace portavo::test
