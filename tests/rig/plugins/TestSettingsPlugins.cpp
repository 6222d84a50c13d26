// Settings plug-ins for the tests, in one loadable module. Each leaves a mark on this computer's
// root, which the loading process has anchored.

#include "paths/settings/PVConfMigratorPlugin.h"
#include "platform/base/queues/Clock.h"
#include "platform/files/Files.h"

#include <thread>

using namespace portavo;

namespace {

class WritingPlugin : public PVConfMigratorPlugin {
public:
    Seconds estimateTime() override { return 20s; }
    void run() override {
        (void)files::write("/plugin-ran", migrationRequest() ? "with a request" : "without");
    }
};

/// Runs until "/release-plugin" appears, or for a minute of real time.
class SlowPlugin : public PVConfMigratorPlugin {
public:
    Seconds estimateTime() override { return 20s; }
    void run() override {
        (void)files::write("/plugin-started", "");
        for (int tries = 0; tries < 6000 && !files::exists("/release-plugin"); ++tries)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        (void)files::write("/plugin-ended", "");
    }
};

class ThrowingPlugin : public PVConfMigratorPlugin {
public:
    Seconds estimateTime() override { throw std::runtime_error("no estimate"); }
    void run() override { throw std::runtime_error("broken"); }
};

} // namespace

extern "C" {
PVConfMigratorPlugin* WritingPluginClass() {
    return new WritingPlugin;
}
PVConfMigratorPlugin* SlowPluginClass() {
    return new SlowPlugin;
}
PVConfMigratorPlugin* ThrowingPluginClass() {
    return new ThrowingPlugin;
}
/// Fails while the plug-in is being made.
PVConfMigratorPlugin* ThrowingFactoryPluginClass() {
    throw std::runtime_error("cannot be made");
}
/// The base class itself, which is no plug-in.
PVConfMigratorPlugin* BasePluginClass() {
    return new PVConfMigratorPlugin;
}
}
