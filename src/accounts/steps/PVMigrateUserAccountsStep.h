#pragma once

#include "engine/PVMigrationEngineStep.h"
#include "engine/request/PVUserEntry.h"
#include "platform/base/queues/Semaphore.h"
#include "platform/disks/ZMManager.h"

namespace portavo {

class PVRDDBAccess;
class PVSystem_Daemon;

/// The first step: puts the accounts of a computer, a disk or a backup onto the target, with their
/// secure tokens and their access to an encrypted disk.
///
/// The daemon may be killed between any two of its writes, and the resumed run ends with the same
/// accounts. Threading is that of every step, except for the ZMAsyncDelegate calls.
class PVMigrateUserAccountsStep : public PVMigrationEngineStep, public ZMAsyncDelegate {
public:
    using Users = std::vector<std::shared_ptr<PVUser>>;

    /// How turning disk encryption on went.
    struct Activation {
        /// Otherwise it could not even be tried, which ends the run.
        bool wasAttempted = false;
        std::optional<Error> error;
    };

    explicit PVMigrateUserAccountsStep(const std::weak_ptr<PVMigrateEngine>& engine);

    std::string_view className() const override { return "PVMigrateUserAccountsStep"; }
    std::string description() const override;
    Seconds estimatedTimeToCompletePhase(PVStepPhase phase) const override;
    Result<void> prepare() override;
    Result<void> process() override;

    /// The target's accounts that incoming users replace, as they were when the step was made.
    const Users& usersToReplace() const { return m_usersToReplace; }
    void calculateDeletedSize();
    /// Fails with the error that ended the loop, or else the last one that it recorded.
    Result<void> transferUserAccounts();

    // Secure tokens, disk encryption and the preboot volume

    bool requiresSecureTokenOperations() const;
    /// Logs in on the open database as the request's token holder, and answers that name. None if
    /// the target had no administrator with a token.
    Result<std::optional<std::string>> authorizeExistingTokenUserInDB(PVRDDBAccess& database);
    Activation enableFDE();
    void updateFDE();
    /// Only in an upgrade or a software update. It may block for three minutes.
    void updatePreboot();
    /// The entries that have a password.
    std::vector<PVUserEntry> fdeUsersToAdd() const;

    void zmAsyncStartedForDisk(const DLDisk&) override {}
    void zmAsyncProgressForDisk(const DLDisk&, bool, float) override {}
    void zmAsyncMessageForDisk(const DLDisk& disk, const std::optional<std::string>& text,
                               const Dictionary& details) override;
    void zmAsyncFinishedForDisk(const DLDisk& disk, std::int32_t mainError,
                                std::int32_t detailError, const Dictionary& details) override;

private:
    // Resume keys: the names of the users whose turns ended, and of those whose accounts were
    // written or attempted.
    static constexpr std::string_view userSettingsKey = "migrateUserSettings";
    static constexpr std::string_view userEntryKey = "migrateUserEntry";
    /// The names of the users whose records were about to be written, on the disk before each
    /// record: what the undo of a discarded run trusts as its own.
    static constexpr std::string_view recordBegunKey = "migrateUserEntryBegun";

    /// What one pass over the accounts carries from user to user.
    struct AccountLoop {
        PVRDDBAccess& database;
        /// The database is logged in as a token holder.
        bool credentialsEstablished = false;
        std::optional<std::string> authorizedHolder{};
        /// The request has the disk's password instead of a holder's.
        bool diskPasswordOnly = false;
        std::optional<Error> lastError{};
        /// The master password files were copied, or tried, in this pass.
        bool masterPasswordTried = false;
    };

    std::shared_ptr<PVSystem_Daemon> source() const;
    std::shared_ptr<PVSystem_Daemon> target() const;
    bool shouldContinue() const;
    bool progressHolds(std::string_view key, const std::string& name) const;
    /// The entry's account is this run's to write: its user is on the source, and no earlier run
    /// wrote the account or ended the user's turn.
    bool hasAccountLeft(const PVUserEntry& entry) const;
    /// Of the step's domain, but not recorded.
    Error detailError(std::string message, std::optional<Error> cause = {}) const;

    Result<void> resolveConflicts();
    void decideFastUserSwitching();
    Result<void> saveChoices();
    void migrateSystemUsers();

    // PVMigrateUserAccountsStep_Transfer.cpp. A failure ends the loop.
    Result<void> takeTurn(const PVSharedUserEntry& entry, AccountLoop& loop);
    Result<void> transferUser(const PVSharedUserEntry& entry, AccountLoop& loop);
    Result<void> writeRecord(const PVSharedUserEntry& entry, AccountLoop& loop);
    void migrateMasterPasswordOnce(AccountLoop& loop);
    Result<void> reportFailedRecord(const PVUser& user, std::uint32_t newUID, const Error& cause,
                                    AccountLoop& loop);
    Result<void> finishAccount(const PVUserEntry& entry, std::uint32_t newUID, AccountLoop& loop);
    void warnOfRemappedHome(const PVUser& user, std::uint32_t newUID);
    void warnOnceOfFailedUser(const PVUser& user, std::optional<Error> cause = {});
    void warnOfUnreadableIDs();

    // PVMigrateUserAccountsStep_SecureToken.cpp
    Users earlierTokenAdministrators() const;
    Result<void> setUpSecureTokens(AccountLoop& loop);
    Result<void> provideSecureToken(const PVUserEntry& entry, const PVUser& account,
                                    AccountLoop& loop);
    bool grantSecureToken(const PVUserEntry& entry, const PVUser& account, AccountLoop& loop);

    const Users m_usersToReplace;
    Guarded<std::optional<Semaphore>> m_zmWaitingSem;
};

} // namespace portavo
