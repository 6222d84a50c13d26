#pragma once

#include "platform/base/Result.h"
#include "platform/base/Service.h"

#include <optional>
#include <string>
#include <string_view>

namespace portavo {

/// This computer's keychain, which only root can read. A credential is kept for its server, and a
/// password for its service and account together: wireless networks and backup images name their
/// accounts alike, each under a service of its own. An item replaces an earlier one for the same
/// server, or service and account, and is on the disk when the call returns. Thread-safe.
class SystemKeychain : public Service<SystemKeychain> {
public:
    struct Credential {
        std::string user;
        std::string secret;
    };

    static std::shared_ptr<SystemKeychain> createDefault();

    virtual Result<void> storeKey(std::string_view key, std::string_view user,
                                  std::string_view serverURL, std::string_view description) = 0;
    virtual std::optional<Credential> credentialForServer(std::string_view serverURL) const = 0;

    virtual Result<void> storePassword(std::string_view password, std::string_view account,
                                       std::string_view service) = 0;
    /// Also one that an earlier version kept for the account alone, if it was for that service.
    virtual std::optional<std::string> passwordForAccount(std::string_view account,
                                                          std::string_view service) const = 0;
};

} // namespace portavo
