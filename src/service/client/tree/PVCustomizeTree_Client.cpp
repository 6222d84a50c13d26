#include "service/client/tree/PVCustomizeTree_Client.h"

#include "engine/request/PVMigrationRequest.h"
#include "platform/base/Exception.h"
#include "platform/base/Uuid.h"
#include "platform/base/queues/Weakly.h"
#include "platform/files/MountSource.h"
#include "service/client/PVSizingDelegate.h"
#include "service/client/PVSystem_Client.h"
#include "utils/PVLogging.h"

namespace portavo {

PVCustomizeTree_Client::~PVCustomizeTree_Client() {
    (void)stopObservingTotalSize();
}

void PVCustomizeTree_Client::setSourceSystem(std::shared_ptr<PVSystem_Client> system) {
    m_sourceSystem.set(std::move(system));
}

void PVCustomizeTree_Client::setTargetSystem(std::shared_ptr<PVSystem_Client> system) {
    m_targetSystem.set(std::move(system));
}

void PVCustomizeTree_Client::setSizingBridge(std::shared_ptr<PVSizingDelegate> bridge) {
    m_sizingBridge.set(std::move(bridge));
}

void PVCustomizeTree_Client::generateTree() {
    Queue::main().sync([&] { rootWillChange.announce(); });
    if (root.get())
        tearDown();
    (void)m_totalSizeObservation.exchange(totalSize.observe(weakly(
        this, [this](const std::optional<std::uint64_t>& total) { estimateFreeSpace(total); })));
}

void PVCustomizeTree_Client::tearDown() {
    (void)stopObservingTotalSize();
}

bool PVCustomizeTree_Client::stopObservingTotalSize() {
    return m_totalSizeObservation.with([](Observation& observation) {
        const bool wasActive = observation.isActive();
        observation.end();
        return wasActive;
    });
}

void PVCustomizeTree_Client::estimateFreeSpace(std::optional<std::uint64_t> total) {
    const auto target = targetSystem();
    if (!target)
        throw Exception("PVCustomizeTree_Client", "No Target System for free space estimate");
    const std::uint64_t free = target->freeSpace();
    bool sameDevice = false;
    const auto source = sourceSystem();
    if (source && !source->isRemoteSystem()) {
        const auto sourceRoot = source->path();
        const auto targetRoot = target->path();
        if (sourceRoot && targetRoot) {
            const auto sourceDevice = files::mountedFromName(*sourceRoot);
            const auto targetDevice = files::mountedFromName(*targetRoot);
            sameDevice = sourceDevice && targetDevice && *sourceDevice == *targetDevice;
        }
    }
    const std::uint64_t left = total && !sameDevice ? free - *total : free;
    freeSpace.set(static_cast<std::int64_t>(left));
}

void PVCustomizeTree_Client::userChanged(std::string_view key, std::optional<bool> oldOverwrite,
                                         std::optional<bool> newOverwrite) {
    if (key == "longNameForImport" || key == "shortNameForImport" || key == "userSelected") {
        updateAllUserConflicts();
    } else if (key == "shouldOverwriteConflictedShortName") {
        if (newOverwrite && oldOverwrite != newOverwrite)
            updateAllUserConflicts();
    }
}

std::shared_ptr<PVMigrationRequest> PVCustomizeTree_Client::migrationRequest() const {
    const auto make = requestClass();
    if (!make)
        return nullptr;
    auto request = make();
    if (!request)
        return nullptr;
    request->type.set(PVRequestType::Traditional);
    request->uuid.set(uuid::generate());

    const auto target = targetSystem();
    bool gotCredentials = false;
    if (target) {
        for (const auto& user : target->filteredUsers(PVSystem::migratableUsersFilter())) {
            const auto password = user->clearPassword();
            if (!password)
                continue;
            request->secureTokenUser.set(user->name());
            request->secureTokenPassword.set(password);
            gotCredentials = true;
            PVLogging::info("Request has credentials from existing AdminWithST: {} ({})",
                            request->secureTokenUser.get().value_or(""),
                            request->secureTokenPassword.get() ? "Valid password" : "No password");
        }
    }
    if (!gotCredentials)
        PVLogging::error("Did not collect credentials from any existing AdminWithST");

    if (const auto source = sourceSystem())
        request->sourceSystemLongTermIdentifier.set(source->longTermIdentifier());
    if (target)
        request->targetSystemLongTermIdentifier.set(target->longTermIdentifier());
    return request;
}

} // namespace portavo
