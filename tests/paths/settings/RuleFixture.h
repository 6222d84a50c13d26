#pragma once

#include "copy/PVQuarantineManager.h"
#include "engine/PVMigrateEngine.h"
#include "engine/manager/PVManager.h"
#include "engine/request/PVMigrationRequest.h"
#include "paths/PatherFixture.h"
#include "paths/settings/PVConfMigrator.h"
#include "paths/settings/PVConfMigratorRule.h"

namespace portavo::test {

/// The rules of a pather from the old sample computer to the new one, which is "/", with the
/// pather handed to the manager as a run's would be.
class RuleFixture : public PatherFixture {
protected:
    RuleFixture() : m_pather(makePather()) {
        PVManager::sharedManager().submitPathSystem(m_pather);
    }
    /// A test may have given the rules of its own, which the process keeps, and may have had the
    /// engine hold a request, which would keep the next test's from being taken.
    ~RuleFixture() override {
        returnEngineToIdle();
        PVConfMigrator::useInstalledRuleArchives();
    }

    PVConfMigrator& rules() const { return m_pather->confMigrator(); }

    static std::shared_ptr<PVConfMigratorRule>
    copyRule(const Path& path, const std::function<void(PVConfMigratorRule&)>& options = {}) {
        auto rule = std::make_shared<PVConfMigratorRule>();
        rule->actionType = PVConfMigratorRuleActionType::Copy;
        rule->path = path;
        if (options)
            options(*rule);
        return rule;
    }

    /// Where an item that was in the way is kept.
    static Path setAside(const Path& path) {
        return Path(PVQuarantineBasePath) / "Configuration" / (path.string() + "~orig");
    }

    /// A request that the engine holds as its current one, done and waiting to be acknowledged.
    static std::shared_ptr<PVMigrationRequest> holdRequest(const std::string& uuid = "HELD") {
        const auto request = PVMigrationRequest::create();
        request->uuid.set(uuid);
        request->state.set(PVRequestState::Done);
        PVManager::sharedManager().submitMigrationRequest(*request);
        std::shared_ptr<PVMigrationRequest> current;
        if (!eventually([&] {
                current = PVManager::currentRequest();
                return current && current->uuid.get() == uuid;
            }))
            throw std::runtime_error("The engine never took " + uuid);
        PVManager::sharedManager().waitForRequestQueue();
        return current;
    }

    std::shared_ptr<PVPaths> m_pather;
};

} // namespace portavo::test
