#include "service/DaemonServices.h"

#include "engine/manager/PVManager.h"
#include "engine/request/PVMigrationRequest.h"
#include "paths/PVPathGrouping.h"
#include "platform/base/Uuid.h"
#include "platform/ipc/Socket.h"
#include "platform/security/Entitlements.h"
#include "platform/system/Installation.h"
#include "service/daemon/PortavoDaemon.h"
#include "service/protocol/PortavoDaemonProtocol.h"
#include "sources/PVSystem_Daemon.h"

#include <filesystem>

namespace portavo::test {

void DaemonServices::SetUp() {
    const HostPath self(std::filesystem::read_symlink("/proc/self/exe").string());
    ASSERT_OK(entitlements::set(self, kPVDaemonConnectionEntitlementName, Value(true)));
    // A test outlasts the idle period when it waits for something that never comes.
    PVManager::sharedManager().disableIdleExit.set(true);
    computers.startScanning();
    PortavoDaemon::sharedDaemon().startListeningForConnections();
}

// The daemon keeps the classifier and the analyzer that it was handed for its next run, and the
// engine a request that was submitted, all for as long as the process lives.
void DaemonServices::TearDown() {
    returnEngineToIdle();
    PVManager& manager = PVManager::sharedManager();
    manager.removePathSystem();
    manager.removeWindowsAnalyzer();
}

std::shared_ptr<ipc::Connection> DaemonServices::openConnection(std::string_view service) {
    // The listeners open once the request queue has been scanned.
    const Path socket = ipc::sockets::pathOfService(service);
    EXPECT_TRUE(eventually([&] { return files::isPresent(socket); }));
    return ipc::Connection::createPrivileged(service);
}

void DaemonServices::awaitShove() {
    const auto source = computers.oldSystem();
    auto request = PVMigrationRequest::create();
    request->uuid.set(uuid::generate());
    request->sourceSystemLongTermIdentifier.set(source->longTermIdentifier());
    request->addFileGroupingPath(PVPathGrouping::OtherFiles);
    PVManager::sharedManager().submitMigrationRequest(*request);
    ASSERT_TRUE(eventually(
        [] {
            const auto current = PVManager::currentRequest();
            return current && current->state.get() == PVRequestState::AwaitingShove;
        },
        120s));
}

HostPath DaemonServices::probeProgram() {
    return installation::program("portavo-probe");
}

DaemonServices::Probe DaemonServices::probe(std::string_view service,
                                            std::optional<files::Owner> runAs,
                                            std::vector<std::string> more) const {
    auto output = std::make_shared<Guarded<std::string>>();
    std::vector<std::string> arguments{"--root", computers.newHostPath().bytes,
                                       std::string(service)};
    arguments.insert(arguments.end(), more.begin(), more.end());
    Process::Launch launch{
        .program = probeProgram(),
        .arguments = std::move(arguments),
        .onOutput =
            [output](std::string_view bytes) {
                output->with([&](std::string& text) { text += bytes; });
            },
        .runAs = runAs,
    };
    const Process::Exit exit = must(Process::run(std::move(launch), 60s));
    return {exit, output->get()};
}

} // namespace portavo::test
