#include "platform/system/processes/RunningSystem.h"

#include "platform/base/queues/Notifications.h"

namespace portavo {
namespace {

class ProcessFreeSystem final : public RunningSystem {
public:
    int signalProcesses(std::string_view, int) override { return 0; }
    // The daemon is the one process, so an in-process announcement reaches everybody.
    void postDistributedNotification(std::string_view name) override { notifications::post(name); }
    void postDistributedNotification(std::string_view name, const std::string& object) override {
        notifications::post(name, object);
    }
    void resetSystemTimeZone() override {}
    // Preferences are on the disk once set, and nothing caches them.
    void synchronizePreferences() override {}
    void announceDriverPreferenceChanged(std::string_view) override {}
};

} // namespace

std::shared_ptr<RunningSystem> RunningSystem::createDefault() {
    return std::make_shared<ProcessFreeSystem>();
}

} // namespace portavo
