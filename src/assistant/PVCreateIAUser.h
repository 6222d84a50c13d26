#pragma once

#include "platform/base/Error.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace portavo {

class LocalAuthenticationContext;
class PVWelcomeController;

/// The account of the person whom first-start setup describes in its setup-administrator file,
/// made in the setup application once the daemon has verified their password. The host drives it:
/// it asks whether the password is wanted, has the account made, and then hands the credentials
/// to the welcome controller, which unlocks this computer's keys with them.
///
/// Made and asked on the main queue; the creation runs on a worker, which waits for the person
/// and for the daemon.
class PVCreateIAUser : public std::enable_shared_from_this<PVCreateIAUser> {
public:
    using Callback = std::function<void(std::optional<Error> error)>;

    /// Reads the setup-administrator file.
    static std::shared_ptr<PVCreateIAUser> create(std::weak_ptr<PVWelcomeController> parent);
    ~PVCreateIAUser();

    bool shouldRequestIAUserCredentials() const;
    /// Asks the password in a sheet, has the daemon verify it and make the account. `callback`
    /// runs on the worker with none, or an error of PVCannotUseMachineToMigrateErrorDomain: 6
    /// for a password that is wrong or not given, 7 when the account could not be made, 8 when
    /// the person cancelled. A failed call to the daemon counts as a failure to make the account.
    void createIAUserWithCallbackBlock(Callback callback);
    /// Hands the welcome controller the credentials of the made account, if there are any to hand.
    void storeIAUserCredentialsToMvtUserCredentials();
    std::string getUserNameToDisplay() const;
    void extractUID();

    bool iaPlistExists() const { return m_iaPlistExists; }
    bool iaUserCreated() const { return m_iaUserCreated; }
    const std::optional<std::string>& shortName() const { return m_shortName; }
    const std::optional<std::string>& fullName() const { return m_fullName; }
    std::optional<std::uint32_t> uid() const;
    bool hasPassword() const;

private:
    explicit PVCreateIAUser(std::weak_ptr<PVWelcomeController> parent);
    std::optional<Error> createIAUser(const std::shared_ptr<PVWelcomeController>& parent);
    void clearPassword();

    std::weak_ptr<PVWelcomeController> m_parentController;
    bool m_iaPlistExists = false;
    std::optional<std::string> m_shortName;
    std::optional<std::string> m_fullName;
    std::atomic<bool> m_iaUserCreated = false;
    /// Written by the creation's worker.
    mutable std::mutex m_lock;
    std::optional<std::uint32_t> m_uid;
    /// Only in memory; gone after a failed verification.
    std::optional<std::string> m_password;
    std::unique_ptr<LocalAuthenticationContext> m_zkCtx;
};

} // namespace portavo
