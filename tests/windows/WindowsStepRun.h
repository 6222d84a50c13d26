#pragma once

#include "copy/network/PVNetworkSourceProxy.h"
#include "engine/PVMigrateEngine.h"
#include "engine/manager/PVManager.h"
#include "engine/request/PVMigrationRequest.h"
#include "networking/actions/PVNAction.h"
#include "sources/PVSystem_Daemon.h"
#include "support/SampleComputers.h"
#include "support/Testing.h"
#include "windows/PVWindowsDralPathMapper.h"
#include "windows/PVWindowsUser_Daemon.h"

#include <functional>

namespace portavo::test {

/// Stands for a PC's agent: each action that the steps send goes to `answer`, on the sender's
/// thread, as the networking library would perform it.
class FakeAgent final : public PVNetworkSourceProxy {
public:
    FakeAgent() : PVNetworkSourceProxy(nullptr) {}
    Result<void> sendAction(PVNAction& action) override {
        sent.with([&](std::vector<std::string>& names) { names.push_back(action.description()); });
        return answer ? answer(action) : fail(PlatformError::Unavailable, "No agent");
    }

    std::function<Result<void>(PVNAction&)> answer;
    Guarded<std::vector<std::string>> sent;
};

/// A PC as the copy engines see it: a system whose remote proxy is the fake agent.
class FakePC final : public PVSystem_Daemon {
public:
    explicit FakePC(std::shared_ptr<FakeAgent> agent) : m_agent(std::move(agent)) {}
    std::shared_ptr<PVNetworkSourceProxy> remoteProxy() const override { return m_agent; }
    std::optional<PVPrimaryIdentifier> primaryIdentifier() const override { return "Fake PC"; }

private:
    std::shared_ptr<FakeAgent> m_agent;
};

/// The real manager and engine holding a request for PC users, on the new sample computer, so
/// that a PC step can be driven by hand with real files and the real directory database.
class WindowsStepRun : public ::testing::Test {
protected:
    struct PCUser {
        std::string name;
        std::string longName;
        bool admin = false;
        std::string sid;
    };

    void SetUp() override;
    /// The engine and the scanner outlive the test.
    void TearDown() override;

    static PVManager& manager() { return PVManager::sharedManager(); }
    static std::shared_ptr<PVMigrateEngine> engine() { return manager().engine(); }
    /// Where the run stages what it copies.
    static Path staged(const Path& path);

    static std::shared_ptr<PVWindowsUser_Daemon> pcUser(const PCUser& user);
    /// Has the engine hold a request with an entry for each user, under the short name given.
    /// `request` is a PC request to hold instead of a plain one.
    std::shared_ptr<PVMigrationRequest>
    hold(const std::vector<std::pair<PCUser, std::string>>& users,
         std::shared_ptr<PVMigrationRequest> request = nullptr);
    PVUserEntry entry(std::size_t index) const { return held->usersToTransfer().at(index)->get(); }

    std::optional<SampleComputers> computers;
    std::shared_ptr<PVMigrationRequest> held;
    std::shared_ptr<FakePC> pc;
    const std::shared_ptr<PVWindowsDralPathMapper> mapper =
        std::make_shared<PVWindowsDralPathMapper>();
    const std::shared_ptr<FakeAgent> agent = std::make_shared<FakeAgent>();
};

} // namespace portavo::test
