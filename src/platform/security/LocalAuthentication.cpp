/*
 * Supplies the default service, which gives each caller a new context of its own that refuses
 * credentials by an error.
 */
#include "platform/security/LocalAuthentication.h"

namespace portavo {
namespace {

class NoContext final : public LocalAuthenticationContext {
public:
    // The credential is neither looked at nor kept, so externalizedContext has nothing to give
    // out, whatever was tried before.
    Result<void> setCredential(Credential, const Data&) override {
        return fail(PlatformError::Unavailable,
                    "This computer has no local authentication that could hold the credential.");
    }
    std::optional<Data> externalizedContext() const override { return std::nullopt; }
};

class NoLocalAuthentication final : public LocalAuthentication {
public:
    std::unique_ptr<LocalAuthenticationContext> createContext() override {
        return std::make_unique<NoContext>();
    }
};

} // namespace

std::shared_ptr<LocalAuthentication> LocalAuthentication::createDefault() {
    return std::make_shared<NoLocalAuthentication>();
}

} // namespace portavo
