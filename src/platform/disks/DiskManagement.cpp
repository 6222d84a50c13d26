#include "platform/disks/ZASession.h"
#include "platform/disks/ZMManager.h"

namespace portavo {

namespace {

/// Linux volumes start up without a preboot volume, and their unlock screen lists nobody.
class LinuxDiskManagement final : public DiskManagement {
public:
    std::shared_ptr<ZASession> createSession() override { return std::make_shared<ZASession>(); }
    std::unique_ptr<ZMManager> createManager(std::shared_ptr<ZASession>,
                                             std::weak_ptr<ZMAsyncDelegate>) override {
        return nullptr;
    }
    void synchronizeEncryptionUsers(const Path&) override {}
};

} // namespace

std::shared_ptr<DiskManagement> DiskManagement::createDefault() {
    return std::make_shared<LinuxDiskManagement>();
}

} // namespace portavo
