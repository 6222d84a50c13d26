#include "engine/request/PVMigrationRequest.h"

// A request reaches the engine by way of its file, and that must hold no secret. So every archiving
// leaves the secrets in this process's memory and every decoding fetches them from there.

namespace portavo {
namespace {

struct Credentials {
    /// By the users' short names on the target.
    std::map<std::string, std::string> passwords;
    std::optional<std::string> secureTokenUser;
    std::optional<std::string> secureTokenPassword;
    std::optional<Dictionary> skyvaleBag;
    Value additionalSecrets;
};

/// By the requests' identifiers.
using CredentialStore = std::map<std::string, Credentials>;

Guarded<CredentialStore>& credentialStore() {
    static auto& store = *new Guarded<CredentialStore>;
    return store;
}

std::optional<Credentials> storedCredentials(const std::string& identifier) {
    return credentialStore().with([&](const CredentialStore& store) {
        auto found = store.find(identifier);
        return found == store.end() ? std::nullopt : std::optional(found->second);
    });
}

} // namespace

void PVMigrationRequest::saveSecurityState() const {
    const auto identifier = uuid.get();
    if (!identifier)
        return;

    Credentials credentials{{},
                            secureTokenUser.get(),
                            secureTokenPassword.get(),
                            skyvaleBag.get(),
                            additionalSecrets()};
    for (const PVUserEntry& entry : userEntries()) {
        if (entry.newShortName && entry.clearPassword)
            credentials.passwords[*entry.newShortName] = *entry.clearPassword;
    }
    credentialStore().with(
        [&](CredentialStore& store) { store[*identifier] = std::move(credentials); });
}

void PVMigrationRequest::restoreSecurityState() {
    const auto identifier = uuid.get();
    const auto credentials = identifier ? storedCredentials(*identifier) : std::nullopt;
    if (!credentials)
        return;

    secureTokenUser.set(credentials->secureTokenUser);
    secureTokenPassword.set(credentials->secureTokenPassword);
    skyvaleBag.set(credentials->skyvaleBag);
    for (const PVSharedUserEntry& shared : usersToTransfer()) {
        shared->with([&](PVUserEntry& entry) {
            if (entry.newShortName && credentials->passwords.contains(*entry.newShortName))
                entry.clearPassword = credentials->passwords.at(*entry.newShortName);
        });
    }
    restoreAdditionalSecrets(credentials->additionalSecrets);
}

} // namespace portavo
