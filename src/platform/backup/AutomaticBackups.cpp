/*
 * Supplies a default service whose calls do nothing, so callers can use it without asking whether
 * backups exist.
 */
#include "platform/backup/AutomaticBackups.h"

namespace portavo {
namespace {

class NoAutomaticBackups final : public AutomaticBackups {
public:
    void suspendActivity() override {}
    void cancelRunningBackup() override {}
};

} // namespace

std::shared_ptr<AutomaticBackups> AutomaticBackups::createDefault() {
    return std::make_shared<NoAutomaticBackups>();
}

} // namespace portavo
