#include "platform/system/UserActivities.h"

namespace portavo {
namespace {

class NoUserActivities final : public UserActivities {
public:
    std::unique_ptr<Activity> createActivity(const std::string&, const Options&,
                                             const Dictionary&) override {
        return nullptr;
    }
};

} // namespace

std::shared_ptr<UserActivities> UserActivities::createDefault() {
    return std::make_shared<NoUserActivities>();
}

} // namespace portavo
