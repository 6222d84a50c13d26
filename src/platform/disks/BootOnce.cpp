#include "platform/disks/BootOnce.h"

#include "platform/base/queues/Queue.h"
#include "platform/files/Files.h"
#include "platform/system/root/SystemRoot.h"

namespace portavo {
namespace {

class RecordedBootOnce final : public BootOnce {
public:
    void request(const Path& volume, std::function<void(Result<void>)> completion) override {
        Queue::global().async([volume, completion = std::move(completion)] {
            completion(files::write(platformStatePath("BootOnce"), volume.string() + "\n", 0600));
        });
    }
};

} // namespace

std::shared_ptr<BootOnce> BootOnce::createDefault() {
    return std::make_shared<RecordedBootOnce>();
}

} // namespace portavo
