#include "steps/StepRun.h"

#include "copy/PVSandboxTools.h"
#include "paths/PVPaths.h"
#include "platform/base/Uuid.h"
#include "sources/PVLongTermIdentifier.h"

namespace portavo::test {

void StepRun::SetUp() {
    computers.emplace();
    PVMigrationStepFactory::replace(PVMigrationStepFactory::createDefault());
    engine().addDelegate(listener);
}

Path StepRun::staged() {
    return PVSandboxTools::sandboxPath();
}

std::shared_ptr<PVMigrationRequest> StepRun::newRequest() const {
    auto request = PVMigrationRequest::create();
    request->uuid.set(uuid::generate());
    request->sourceSystemLongTermIdentifier.set(
        PVLongTermIdentifier::of(PVSystemClass::DLDiskBased, computers->oldComputer().volumeUUID));
    return request;
}

StepRun::Completion StepRun::run(const PVMigrationRequest& request) {
    const std::size_t seen = listener->completions.get().size();
    manager().submitMigrationRequest(request);
    if (!eventually([&] { return listener->completions.get().size() > seen; }, 120s))
        throw std::runtime_error("The run never completed");
    return listener->completions.get()[seen];
}

std::shared_ptr<PVMigrationRequest> StepRun::hold(PVMigrationRequest& request) {
    // The manager takes a classification only while no run is under way.
    manager().submitPathSystem(PVPaths::create(computers->oldSystem(), computers->newSystem(),
                                               PVRequestType::Traditional));
    request.type.set(PVRequestType::Traditional);
    request.state.set(PVRequestState::Done);
    manager().submitMigrationRequest(request);
    std::shared_ptr<PVMigrationRequest> held;
    if (!eventually([&] {
            held = PVManager::currentRequest();
            return held && held->uuid.get() == request.uuid.get();
        }))
        throw std::runtime_error("The engine never took the request");
    manager().waitForRequestQueue();
    held->sourceSystem.set(computers->oldSystem());
    held->targetSystem.set(computers->newSystem());
    return held;
}

std::vector<std::string> messageTexts(const std::vector<Error>& messages) {
    std::vector<std::string> texts;
    for (const Error& message : messages)
        texts.push_back(message.message());
    return texts;
}

} // namespace portavo::test
