#include "assistant/PVDiskUnlockPrompt.h"

#include "utils/PVLogging.h"

namespace portavo {
namespace {

// TODO(backups): encrypted sources are not read yet, so there is no volume to unlock and no
// prompt for it. This one says so and unlocks nothing.
class NoUnlockPrompt final : public PVDiskUnlockPrompt {
public:
    bool unlock(const PVPrimaryIdentifier& volume, QRect) override {
        PVLogging::info("PVWelcomeController: No prompt can unlock disk {} here", volume);
        return false;
    }
};

} // namespace

std::shared_ptr<PVDiskUnlockPrompt> PVDiskUnlockPrompt::createDefault() {
    return std::make_shared<NoUnlockPrompt>();
}

} // namespace portavo
