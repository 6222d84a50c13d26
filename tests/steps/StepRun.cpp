#include "steps/StepRun.h"

#include "copy/PVSandboxTools.h"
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

std::vector<std::string> messageTexts(const std::vector<Error>& messages) {
    std::vector<std::string> texts;
    for (const Error& message : messages)
        texts.push_back(message.message());
    return texts;
}

} // namespace portavo::test
