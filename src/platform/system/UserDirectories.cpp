#include "platform/system/UserDirectories.h"

#include "platform/base/Format.h"
#include "platform/system/processes/Process.h"

namespace portavo {
namespace {

class SystemUserDirectories final : public UserDirectories {
public:
    std::optional<Path> perUserDirectory() const override {
        return fmt::format("/var/folders/{}/user/", effectiveUserId());
    }
    Path temporaryDirectory() const override { return "/private/tmp/"; }
};

} // namespace

std::shared_ptr<UserDirectories> UserDirectories::createDefault() {
    return std::make_shared<SystemUserDirectories>();
}

} // namespace portavo
