#include "engine/PVMigrateEngine.h"
#include "engine/manager/PVManager.h"
#include "paths/settings/PVConfMigratorPlugin.h"
#include "paths/settings/PVConfMigratorRule.h"
#include "platform/base/Exception.h"
#include "platform/base/queues/Queue.h"
#include "platform/base/queues/Semaphore.h"
#include "platform/packages/LoadableBundle.h"
#include "utils/PVLogging.h"

namespace portavo {

namespace {

/// A plug-in may run on after its time is up, so the leeway is generous.
constexpr Seconds pluginLeeway = 180s;

std::string descriptionOf(const std::exception& exception) {
    return Exception::from(exception).description();
}

} // namespace

std::shared_ptr<PVConfMigratorPlugin>
PVConfMigratorRule::loadPlugin(const Path& bundle,
                               const std::shared_ptr<PVMigrationRequest>& request) {
    if (!packages::isPathSafe(bundle, files::Owner{0, 0})) {
        PVLogging::error("Conf Migrator Plugin: Ignoring unsafe bundle at {}", bundle);
        return nullptr;
    }
    const auto loaded = packages::LoadableBundle::load(bundle, files::Owner{0, 0});
    void* factory = loaded ? loaded->principalClassFactory() : nullptr;
    if (!factory) {
        PVLogging::error("Conf Migrator Plugin: Couldn't obtain principal class from bundle at {}",
                         bundle);
        return nullptr;
    }
    std::shared_ptr<PVConfMigratorPlugin> plugin(
        reinterpret_cast<PVConfMigratorPluginFactory>(factory)());
    // The base class itself is no plug-in: it would do nothing.
    const PVConfMigratorPlugin* made = plugin.get();
    if (!made || typeid(*made) == typeid(PVConfMigratorPlugin)) {
        PVLogging::error("Conf Migrator Plugin: Principal class does not descend from "
                         "PVConfMigratorPlugin in bundle at {}",
                         bundle);
        return nullptr;
    }
    plugin->setClassName(loaded->principalClass());
    plugin->initWithRequest(request);
    PVLogging::info("Conf Migrator Plugin: Succesfully loaded plugin in bundle at {}", bundle);
    return plugin;
}

std::shared_ptr<PVConfMigratorPlugin> PVConfMigratorRule::plugin() const {
    std::lock_guard lock(m_pluginMutex);
    return m_plugin;
}

void PVConfMigratorRule::setPlugin(std::shared_ptr<PVConfMigratorPlugin> plugin) {
    std::lock_guard lock(m_pluginMutex);
    m_plugin = std::move(plugin);
}

bool PVConfMigratorRule::attemptedPluginLoad() const {
    std::lock_guard lock(m_pluginMutex);
    return m_attemptedPluginLoad;
}

void PVConfMigratorRule::setAttemptedPluginLoad(bool attempted) {
    std::lock_guard lock(m_pluginMutex);
    m_attemptedPluginLoad = attempted;
}

void PVConfMigratorRule::loadPluginOnce() {
    std::lock_guard lock(m_pluginMutex);
    if (m_attemptedPluginLoad)
        return;
    m_attemptedPluginLoad = true;
    const auto& engine = PVManager::sharedManager().engine();
    const auto request = engine ? engine->migrationRequest() : nullptr;
    m_plugin = toolPath ? loadPlugin(*toolPath, request) : nullptr;
}

Seconds PVConfMigratorRule::estimateTime() {
    if (actionType != PVConfMigratorRuleActionType::ExecutePlugin)
        return 0s;
    // The plug-in's own code runs already while it is made, so loading is guarded too.
    try {
        loadPluginOnce();
        const auto loaded = plugin();
        return loaded ? loaded->estimateTime() : 0s;
    } catch (const std::exception& exception) {
        PVLogging::error("Conf Migrator Plugin: Exception thrown during time estimation ({}):{}",
                         pluginClassName(), descriptionOf(exception));
        return 0s;
    }
}

void PVConfMigratorRule::executePlugin() {
    try {
        loadPluginOnce();
        executeSpecificPlugin(plugin());
    } catch (const std::exception& exception) {
        PVLogging::error("Conf Migrator Plugin: Exception thrown during execution ({}):{}",
                         pluginClassName(), descriptionOf(exception));
    }
}

std::string PVConfMigratorRule::pluginClassName() const {
    const auto loaded = plugin();
    return loaded ? loaded->className() : std::string();
}

void PVConfMigratorRule::executeSpecificPlugin(
    const std::shared_ptr<PVConfMigratorPlugin>& plugin) {
    const Seconds estimate = plugin ? plugin->estimateTime() : 0s;
    const std::string name = plugin ? plugin->className() : "";
    PVLogging::info("Conf Migrator Plugin: Executing plugin {}", name);
    const Seconds limit = estimate + pluginLeeway;

    const Semaphore finished;
    // The worker holds the plug-in, which may outlive this call.
    Queue::global().async([plugin, finished, name] {
        try {
            if (plugin)
                plugin->run();
        } catch (const std::exception& exception) {
            PVLogging::error("Conf Migrator Plugin: Exception thrown during execution ({}):{}",
                             name, descriptionOf(exception));
        }
        finished.signal();
    });
    if (!finished.waitFor(limit))
        PVLogging::info("Conf Migrator Plugin: Plugin timed out, moving on. ({})", name);
}

} // namespace portavo
