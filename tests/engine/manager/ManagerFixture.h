#pragma once

#include "engine/PVMigrateEngine.h"
#include "engine/manager/PVManager.h"
#include "engine/request/PVMigrationRequest.h"
#include "platform/system/SystemVariant.h"
#include "sources/PVSystem_Daemon.h"
#include "support/SampleComputers.h"
#include "support/ScratchRoot.h"
#include "support/Testing.h"

namespace portavo::test {

/// The least that passes for a system.
inline void putSystem(const Path& root, const std::string& version = "13.4") {
    must(files::createFolders(root / "private/var/db/dslocal/nodes/Default"));
    putFile(root / "System/Library/Basework/SystemVersion.plist",
            must(plist::serialize(Dictionary{{"ProductVersion", version}})));
}

class InternalVariant final : public SystemVariant {
public:
    bool hasInternalDiagnostics(std::string_view) const override { return true; }
};

/// Moves the clock on in steps, for what begins its wait on another thread.
inline bool advanceUntil(const std::function<bool()>& condition, Seconds step) {
    return eventually([&] {
        if (condition())
            return true;
        Clock::advance(step);
        return false;
    });
}

class ManagerFixture : public ::testing::Test {
protected:
    ManagerFixture() { putSystem("/"); }
    ~ManagerFixture() override { returnEngineToIdle(); }

    static PVManager& manager() { return PVManager::sharedManager(); }

    /// A request that is done. The engine holds such a one, idly, until it is acknowledged.
    static std::shared_ptr<PVMigrationRequest> doneRequest(const std::string& uuid) {
        const auto request = PVMigrationRequest::create();
        request->uuid.set(uuid);
        request->state.set(PVRequestState::Done);
        return request;
    }

    static std::shared_ptr<PVMigrationRequest> awaitCurrent(const std::string& uuid) {
        std::shared_ptr<PVMigrationRequest> request;
        if (!eventually([&] {
                request = PVManager::currentRequest();
                return request && request->uuid.get() == uuid;
            }))
            throw std::runtime_error("The engine never took " + uuid);
        manager().waitForRequestQueue();
        return request;
    }

    /// Makes a request with this computer as its target the current one.
    static std::shared_ptr<PVMigrationRequest> holdRequest(const std::string& uuid = "HELD") {
        manager().submitMigrationRequest(*doneRequest(uuid));
        const auto request = awaitCurrent(uuid);
        // This computer's system is the process's, and may have read an earlier test's accounts.
        const auto current = PVSystem_Daemon::currentSystem();
        current->invalidateCachedData();
        request->targetSystem.set(current);
        return request;
    }

    static void acknowledge() {
        const auto request = PVManager::currentRequest();
        manager().engine()->acknowledgeCompletedRequest();
        ASSERT_TRUE(eventually([&] { return PVManager::currentRequest() != request; }));
        manager().waitForRequestQueue();
    }

    ScratchRoot m_root;
};

} // namespace portavo::test
