#pragma once

#include "platform/base/queues/Observable.h"
#include "platform/base/values/Value.h"
#include "service/protocol/PVPropertyOwner.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace portavo {

class PVSystem;

/// The bits of PVUser::userConflictState(). "Short" and "long" are the names for import; a
/// "target" name is that of an account on the target, an "other" name that of another migrating
/// user.
namespace PVUserConflictStateFlags {
inline constexpr std::uint64_t shortIsTargetShort = 1;
inline constexpr std::uint64_t shortIsTargetLong = 2;
inline constexpr std::uint64_t longIsTargetLong = 4;
inline constexpr std::uint64_t longIsTargetShort = 8;
inline constexpr std::uint64_t shortIsOtherShort = 16;
inline constexpr std::uint64_t shortIsOtherLong = 32;
inline constexpr std::uint64_t longIsOtherLong = 64;
inline constexpr std::uint64_t longIsOtherShort = 128;
} // namespace PVUserConflictStateFlags

/// The bits of PVUser::userConflictResolutionOptions(). The last two count only with the first.
namespace PVUserConflictResolutionOptions {
inline constexpr std::uint64_t allowOverwrite = 1;
inline constexpr std::uint64_t overwrite = 2;
inline constexpr std::uint64_t preserveHome = 4;
} // namespace PVUserConflictResolutionOptions

/// One account of a source or target system, in the daemon and in the assistant alike, with the
/// state of its name conflicts. Subclasses fill it. A name that is absent is empty.
///
/// Each property is read and written indivisibly, from any thread. The conflict updates of one
/// set of users must not overlap.
class PVUser : public PVPropertyOwner, public std::enable_shared_from_this<PVUser> {
public:
    enum class Property {
        Uid,
        Gid,
        UUID,
        Name,
        FullName,
        SkyvaleName,
        SkyvaleNames,
        SkyvaleIdentifiers,
        AccountPicture,
        RelativeHomeDir,
        HomeDirSize,
        DontNeedToCopyUserHome,
        HomeDirIsRedirected,
        HomeDirToBeCopiedByMigration,
        HomeDirToBeSymlinkedByMigration,
        FdeSigned,
        Cryptwell,
        PortableHomeUser,
        IsAdminUser,
        IsRoleUser,
        NeedsAttention,
        ShortNameForImport,
        LongNameForImport,
        UserConflictState,
        ShortNameHasConflict,
        LongNameHasConflict,
        IsConflictingWithAnAdmin,
        UserConflictResolutionOptions,
        AllowOverwriteOfConflictedShortName,
        ShouldOverwriteConflictedShortName,
        ShouldPreserveConflictedHomeDirectory,
    };

    /// Accounts with lower ids belong to the system.
    static constexpr std::uint32_t lowestMigratableUid = 500;

    PVUser() = default;
    PVUser(const PVUser&) = delete;
    PVUser& operator=(const PVUser&) = delete;

    /// Called on the changing thread after every store to the property or to one it depends on.
    Observation observe(Property property, std::function<void()> observer) const;

    /// Null once the system is gone.
    virtual std::shared_ptr<PVSystem> sourceSystem() const;

    // The account

    virtual std::uint32_t uid() const;
    void setUid(std::uint32_t uid);
    virtual std::uint32_t gid() const;
    void setGid(std::uint32_t gid);
    virtual std::optional<std::string> UUID() const;
    void setUUID(std::optional<std::string> uuid);
    virtual std::string name() const;
    void setName(std::string name);
    virtual std::string fullName() const;
    void setFullName(std::string name);
    /// The bytes of an image file.
    virtual std::optional<Data> accountPicture() const;
    void setAccountPicture(std::optional<Data> picture);

    virtual std::optional<std::string> SkyvaleName() const;
    void setSkyvaleName(std::optional<std::string> name);
    virtual std::vector<std::string> SkyvaleNames() const;
    void setSkyvaleNames(std::vector<std::string> names);
    virtual std::vector<std::string> SkyvaleIdentifiers() const;
    void setSkyvaleIdentifiers(std::vector<std::string> identifiers);

    virtual bool isAdminUser() const;
    /// A service's account.
    virtual bool isRoleUser() const;
    /// Listed among the users who can unlock the source's disk.
    bool fdeSigned() const;
    void setFdeSigned(bool isSigned);
    virtual bool isSecureTokenAuth() const { return false; }
    bool isRoot() const;
    virtual bool isMigratable() const;
    /// A person's account by its name, home and shell, which isMigratable() also asks of a uid.
    bool isMigratableButForItsID() const;

    // Its home

    /// As the account records it, below its system's root, with the trailing "/".
    virtual std::optional<Path> relativeHomeDir() const;
    /// The bytes to copy; none until the home is sized.
    virtual std::optional<std::uint64_t> homeDirSize() const;
    /// None: a user knows only the size of the whole home.
    std::optional<std::uint64_t> sizeForSubPath(std::string_view path) const;
    virtual bool dontNeedToCopyUserHome() const;
    void setDontNeedToCopyUserHome(bool dontNeed);
    /// It lies outside the usual folder of homes.
    virtual bool homeDirIsRedirected() const;
    void setHomeDirIsRedirected(bool isRedirected);
    virtual bool homeDirToBeCopiedByMigration() const;
    void setHomeDirToBeCopiedByMigration(bool isCopied);
    bool homeDirToBeSymlinkedByMigration() const;
    void setHomeDirToBeSymlinkedByMigration(bool isLinked);
    /// It is an encrypted image.
    virtual bool cryptwell() const;
    void setCryptwell(bool isEncrypted);
    virtual bool portableHomeUser() const;
    void setPortableHomeUser(bool isPortable);

    // The names it gets on the target. An empty one brings back the account's own.

    std::string shortNameForImport() const;
    void setShortNameForImport(std::string name);
    std::string longNameForImport() const;
    void setLongNameForImport(std::string name);
    void resetNamesForImport();

    // What was entered for it in the assistant. Only the mirrors there override these.

    virtual std::optional<std::string> clearPassword() const { return std::nullopt; }
    virtual bool shouldPromoteToAdmin() const { return false; }

    // Conflicts of those names

    /// `otherUsers` are those chosen for the migration and may include this one. Throws if
    /// `target` is this user's own system.
    void updateConflictStateForSystem(const PVSystem& target,
                                      const std::vector<std::shared_ptr<PVUser>>& otherUsers);
    /// PVUserConflictStateFlags.
    std::uint64_t userConflictState() const;
    bool shortNameHasConflict() const;
    bool shortNameHasConflictWithOtherShortName() const;
    bool longNameHasConflict() const;
    /// Of the last target account that was found in conflict.
    bool isConflictingWithAnAdmin() const;
    void setIsConflictingWithAnAdmin(bool isConflicting);
    bool needsAttention() const;
    void setNeedsAttention(bool needsAttention);

    /// PVUserConflictResolutionOptions.
    std::uint64_t userConflictResolutionOptions() const;
    void setUserConflictResolutionOptions(std::uint64_t options);
    virtual bool allowOverwriteOfConflictedShortName() const;
    void setAllowOverwriteOfConflictedShortName(bool allow);
    bool shouldOverwriteConflictedShortName() const;
    void setShouldOverwriteConflictedShortName(bool overwrite);
    bool shouldPreserveConflictedHomeDirectory() const;
    void setShouldPreserveConflictedHomeDirectory(bool preserve);

    static std::string sanitizedLoginStringForComparison(std::string_view name);

    /// By name and UUID.
    bool isEqual(const PVUser& other) const;
    std::string description() const override;
    std::optional<PVProperty> property(std::string_view key) override;

protected:
    void setRelativeHomeDir(std::optional<Path> home);
    void setHomeDirSize(std::optional<std::uint64_t> size);
    void setIsAdminUser(bool isAdmin);
    void setIsRoleUser(bool isRole);

    /// For a subclass that derives a property from something of its own.
    void announce(Property property) const { m_changed.announce(property); }

private:
    struct Fields {
        std::uint32_t uid = 0;
        std::uint32_t gid = 0;
        std::optional<std::string> uuid;
        std::string name;
        std::string fullName;
        std::optional<Data> accountPicture;
        std::optional<std::string> skyvaleName;
        std::vector<std::string> skyvaleNames;
        std::vector<std::string> skyvaleIdentifiers;
        bool isAdminUser = false;
        bool isRoleUser = false;
        bool fdeSigned = false;

        std::optional<Path> relativeHomeDir;
        std::optional<std::uint64_t> homeDirSize;
        bool dontNeedToCopyUserHome = false;
        bool homeDirIsRedirected = false;
        bool homeDirToBeCopiedByMigration = false;
        bool homeDirToBeSymlinkedByMigration = false;
        bool cryptwell = false;
        bool portableHomeUser = false;

        std::string shortNameOverride;
        std::string longNameOverride;
        std::uint64_t conflictState = 0;
        std::uint64_t resolutionOptions = 0;
        bool isConflictingWithAnAdmin = false;
        bool needsAttention = false;
    };

    template <typename T>
    T load(T Fields::* field) const {
        return m_fields.with([&](const Fields& fields) { return fields.*field; });
    }
    template <typename T>
    void store(T Fields::* field, T value, Property property) {
        m_fields.with([&](Fields& fields) { fields.*field = std::move(value); });
        announce(property);
    }

    void setResolutionOption(std::uint64_t option, bool isSet);
    void setUserConflictState(std::uint64_t state);
    std::uint64_t conflictsWithUser(const PVUser& other) const;
    std::uint64_t conflictsWithAccountsOf(const PVSystem& target);

    Guarded<Fields> m_fields;
    Signal<Property> m_changed;
};

} // namespace portavo
