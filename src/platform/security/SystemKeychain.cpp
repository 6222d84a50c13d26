#include "platform/security/SystemKeychain.h"

namespace portavo {

namespace {

// TODO(accounts): a root-only file whose secrets are encrypted under a generated root-only key.
class MissingKeychain final : public SystemKeychain {
public:
    Result<void> storeKey(std::string_view, std::string_view, std::string_view,
                          std::string_view) override {
        return unavailable();
    }
    std::optional<Credential> credentialForServer(std::string_view) const override {
        return std::nullopt;
    }
    Result<void> storePassword(std::string_view, std::string_view, std::string_view) override {
        return unavailable();
    }
    std::optional<std::string> passwordForAccount(std::string_view) const override {
        return std::nullopt;
    }

private:
    static Result<void> unavailable() {
        return std::unexpected(
            Error(PlatformError::Unavailable, "The system keychain is not available yet"));
    }
};

} // namespace

std::shared_ptr<SystemKeychain> SystemKeychain::createDefault() {
    return std::make_shared<MissingKeychain>();
}

} // namespace portavo
