#pragma once

#include "accounts/PVMigrateUserToolboxError.h"
#include "engine/request/PVUserEntry.h"
#include "platform/base/Result.h"
#include "platform/base/values/Value.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace portavo {

class PVDBEntry;
class PVGroup_Daemon;
class PVMigrationRequest;
class PVRDDBAccess;
class PVSystem_Daemon;
class PVUser;

/// The account operations that the steps share. It keeps nothing between calls, and every call
/// blocks its thread. Those that write accounts or homes are for the engine's queue, and use the
/// engine's request.
class PVMigrateUserToolBox {
public:
    using Users = std::vector<std::shared_ptr<PVUser>>;

    /// An account that now exists on the target.
    struct WrittenAccount {
        /// PasswordNotSet if no password was typed, so that the record's own stands, or
        /// PasswordPolicyNotSet.
        std::optional<Error> shortfall;
    };

    PVMigrateUserToolBox() = delete;

    // Creating and merging. `database` is the destination's and must be open. An account that this
    // request wrote before it was interrupted is finished, not written again. The entry receives
    // the name that the account ended with.

    /// With `andGroup`, the user's personal group is created too.
    static Result<WrittenAccount> migrateUserEntry(const PVSharedUserEntry& entry, bool andGroup,
                                                   PVRDDBAccess& database,
                                                   PVSystem_Daemon& destination);
    /// `personalGroup` may be null.
    static Result<WrittenAccount> createUser(const PVSharedUserEntry& entry,
                                             const PVGroup_Daemon* personalGroup,
                                             PVRDDBAccess& database, PVSystem_Daemon& destination);
    /// Drops attributes, and then numbers the names, until the database takes the record.
    static bool tenaciousCreateUserRecord(PVDBEntry& record, PVRDDBAccess& database);
    /// A root that is missing or disabled is left out, which is no failure.
    static Result<void> migrateRootUserFrom(PVSystem_Daemon& source, PVSystem_Daemon& destination);

    /// Takes back what the account steps of `request`, which was discarded unfinished, wrote to
    /// `destination`: each new account that still stands as the request wrote it, its memberships
    /// and, for a PC's user, the home that was made for it in place. A merged account stays, since
    /// what it replaced is gone. Answers the names of the accounts that went.
    static std::vector<std::string>
    removeAccountsOfDiscardedRequest(const PVMigrationRequest& request,
                                     PVSystem_Daemon& destination);

    // What comes with the accounts

    /// Carries over the members of "admin" who belong to a network directory.
    static bool recreateAdminUsersForSourceSystem(PVSystem_Daemon& source,
                                                  PVSystem_Daemon& destination);
    static bool migrateUserCustomImages(const std::vector<PVUserEntry>& entries,
                                        PVSystem_Daemon& source, PVSystem_Daemon& destination);
    static void migrateExtraHiddenSystemUsersFrom(PVSystem_Daemon& source,
                                                  PVSystem_Daemon& destination);
    static void migrateUserRoleAccountsFrom(PVSystem_Daemon& source, PVSystem_Daemon& destination);
    static bool migrateSpliceryServerUserFrom(PVSystem_Daemon& source,
                                              PVSystem_Daemon& destination);
    static bool migrateWebsieveUserFrom(PVSystem_Daemon& source, PVSystem_Daemon& destination);
    /// Only notes in the request what the guest step is to do after the restart.
    static bool migrateGuestAccountForRequest(PVMigrationRequest& request);
    /// After the home was copied. False if the home arrived as a closed image.
    static bool convertLegacyCryptwellAccountForUserEntry(const PVUserEntry& entry,
                                                          PVSystem_Daemon& destination);
    static bool migrateCryptwellMasterPasswordInfoFromSourceSystem(PVSystem_Daemon& source,
                                                                   PVSystem_Daemon& destination);
    static bool archiveUserDatabaseForDebuggingFromSourceSystem(PVSystem_Daemon& source,
                                                                PVSystem_Daemon& destination);

    // The homes of replaced accounts. What a resumed run must know of them is kept in the resume
    // record of the user data step, in one list that both account steps note before the first
    // account is merged.

    /// A target account that an incoming user replaces, as it was before the accounts were
    /// merged, and what has been done with its home since.
    struct ReplacedAccount {
        std::string name;
        std::uint32_t uid = 0;
        std::uint32_t gid = 0;
        /// A full path of this computer; none if the account had no home there.
        std::optional<Path> home;
        bool preserve = false;
        /// The source user's name, as the accounts step records it.
        std::string replacedBy;
        /// Where a preserved home goes, chosen before it is moved.
        std::optional<Path> archive;
        /// The home is deleted or archived.
        bool done = false;
        /// The home had to stay with files that must survive, so no home may be copied onto it.
        bool leftInPlace = false;

        Dictionary dictionary() const;
        static std::optional<ReplacedAccount> fromDictionary(const Value& value);
    };
    using ReplacedAccounts = std::vector<ReplacedAccount>;

    /// The target's users that `request` replaces, as they are now.
    static ReplacedAccounts describeReplacedAccounts(const Users& users,
                                                     const PVMigrationRequest& request);
    /// Notes, once for a request, where those homes are, which the merged records no longer tell.
    static void rememberReplacedAccounts(const Users& users, PVMigrationRequest& request);
    /// What was noted; none before rememberReplacedAccounts().
    static std::optional<ReplacedAccounts>
    rememberedReplacedAccounts(const PVMigrationRequest& request);
    /// Deletes each home, or moves it to "Deleted Users" if it is to be preserved. False if any is
    /// still in its place. A call that was cut short can be repeated.
    static bool deleteConflictingUsers(const ReplacedAccounts& accounts, PVSystem_Daemon& system,
                                       PVMigrationRequest& request);
    /// Whether deleteConflictingUsers(), in this run or an earlier one, had to leave that folder
    /// with files that must survive, so that no home may be copied onto it. `home` is a full path
    /// of this computer, outside the sandbox.
    static bool homeWasLeftInPlace(const Path& home, const PVMigrationRequest& request);

    // The layout of a home. These take full paths of this computer, and follow no link.

    static void applyUserTemplateToDirectory(const Path& home, std::string_view userName,
                                             std::uint32_t uid);
    static std::uint32_t gidForEveryoneACL();
    /// Replaces whatever entries the item had.
    static bool addDenyDeleteACLToPath(const Path& path);
    /// False if the item has no such entry.
    static bool removeDenyDeleteACLFromPath(const Path& path);
    /// Starts the mode-change tool without waiting for it. False if the path does not exist.
    static bool modifyACLs(const std::vector<std::string>& arguments, const Path& path);

    // This computer's own accounts and keychain. Any thread may call these.

    /// Creates the administrator whom the first-start setup described.
    static Result<void> verifyAndCreateIAUserWithPassword(const std::string& password);
    /// Keeps the credential of a backup share. A failure is only logged.
    static void storeKeyInSystemKeychain(std::string_view key, std::string_view user,
                                         std::string_view serverURL);
    /// Keeps the password of an encrypted backup image.
    static bool storeSystemKeychainPassword(std::string_view password, std::string_view account,
                                            std::string_view service);
};

} // namespace portavo
