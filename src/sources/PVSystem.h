#pragma once

#include "platform/base/queues/Observable.h"
#include "service/protocol/PVPropertyOwner.h"
#include "sources/PVLongTermIdentifier.h"
#include "sources/PVSystemTypes.h"

#include <atomic>
#include <memory>
#include <vector>

namespace portavo {

class PVGroup;
class PVUser;

/// Something to migrate from or to. The daemon's systems (PVSystem_Daemon) and their mirrors in
/// the assistant (PVSystem_Client) share this base. Always held by a shared pointer; thread-safe.
class PVSystem : public PVPropertyOwner, public std::enable_shared_from_this<PVSystem> {
public:
    using Users = std::vector<std::shared_ptr<PVUser>>;
    using Groups = std::vector<std::shared_ptr<PVGroup>>;
    using UserFilter = std::function<bool(const PVUser&)>;

    static UserFilter migratableUsersFilter();
    static UserFilter secureTokenAdminUsersFilter();
    /// Those who may unlock the encrypted disk.
    static UserFilter fdeSignedUsersFilter();

    // Identity

    /// The system's root folder, with its trailing "/". None while it is locked or not connected,
    /// and where location() is no file URL.
    std::optional<Path> path() const;
    void setPath(std::optional<Path> path);
    /// The root as a URL, which for a share, a device or a placeholder is a network address.
    /// This is the property "path".
    std::optional<Url> location() const { return m_location.get(); }
    void setLocation(std::optional<Url> location);

    /// The location, for kinds that have nothing better.
    virtual std::optional<PVPrimaryIdentifier> primaryIdentifier() const;
    virtual PVSystemType systemType() const { return PVSystemType::LocalVolume; }
    std::string description() const override;

    /// Whether the object still stands for an existing system.
    bool valid() const { return m_valid; }
    void setValid(bool valid);
    bool isFinalSelectedSystem() const { return m_isFinalSelectedSystem; }
    void setIsFinalSelectedSystem(bool isSelected);

    // Life

    PVSystemState state() const { return m_state; }
    void setState(PVSystemState state);
    /// The string-table key of the reason why the last mount failed.
    std::optional<std::string> stateErrorReasonKey() const { return m_stateErrorReasonKey.get(); }
    void setStateErrorReasonKey(std::optional<std::string> key);

    virtual bool isMounted() const { return true; }
    virtual void mount() {}
    virtual void mountWithCredentials(const std::string& credentials);
    virtual void unmount() {}
    /// The system has entered one of the scanner's lists.
    virtual void scannerInit() {}
    /// The system is gone. An override calls this last.
    virtual void invalidate();

    // Versions and model

    /// "major.minor.patch"
    virtual std::optional<std::string> productVersion() const { return std::nullopt; }
    /// "major.minor"
    virtual std::optional<std::string> systemVersion() const { return std::nullopt; }
    /// The spelling of the system's name in that version's string-table keys.
    std::string localizationPrefix() const;

    std::optional<std::string> modelID() const { return m_modelID.get(); }
    void setModelID(std::optional<std::string> modelID);
    std::optional<std::string> modelUTI() const { return m_modelUTI.get(); }
    void setModelUTI(std::optional<std::string> modelUTI);

    /// A bit for each kind of item.
    virtual std::uint64_t migratableItemsSupported() const { return 0; }

    // Server software

    virtual PVMigrationServerType migrationServerType() const { return m_serverType; }
    void setMigrationServerType(PVMigrationServerType type);
    /// "major.minor"
    virtual std::optional<std::string> migrationServerVersion() const;
    void setMigrationServerVersion(std::optional<std::string> version);
    virtual void evaluateServerType() {}

    // These evaluate the type if need be, and throw "PVSystem_Client Exception" if that fails.
    bool isExpectedServerType(PVMigrationServerType type);
    bool isLegacyServerInstall();
    bool isMixedLegacyServerInstall();
    bool isSelfContainedServerInstall();
    bool isClientInstall();

    // Users and groups. The first call may block while they are read; a look-up that finds
    // nothing answers null.

    /// Empty if they cannot be read.
    virtual Users allUsers() const { return {}; }
    virtual Groups allGroups() const { return {}; }

    // Names are compared ignoring case, unique identifiers exactly.
    std::shared_ptr<PVUser> getUser(std::string_view shortName) const;
    std::shared_ptr<PVUser> getUserByLongName(std::string_view longName) const;
    std::shared_ptr<PVUser> getUserWithID(std::uint32_t uid) const;
    std::shared_ptr<PVUser> getUserWithUUID(std::string_view uuid) const;
    std::shared_ptr<PVGroup> getGroup(std::string_view name) const;
    std::shared_ptr<PVGroup> getGroupWithID(std::uint32_t gid) const;
    std::shared_ptr<PVGroup> getGroupWithGeneratedUID(std::string_view generatedUID) const;

    /// The members that are users of this system, in the group's order.
    Users getAllUsersFromGroup(const PVGroup& group) const;
    Users getAllUsersFromGroupWithName(std::string_view name) const;
    Users filteredUsers(const UserFilter& filter) const;
    /// The migratable administrators with a secure token, or else all that have one. None if the
    /// system has no users at all.
    std::optional<Users> filteredSecureTokenAdminUsers() const;

    // Properties by name, which is how the scanner and the mirrors follow a system. Observers are
    // called on the changing thread, for every store.

    std::optional<PVProperty> property(std::string_view key) override;
    Observation observeProperties(std::function<void(const std::string& key)> observer) const;
    Observation observeProperty(std::string key, std::function<void()> observer) const;

protected:
    PVSystem() = default;

    /// Tells the observers of `key`, and those of every property that depends on it.
    void didChange(std::string_view key) const;
    /// The derived properties that change with `key`. An override adds to its base's answer.
    virtual std::vector<std::string_view> keysAffectedBy(std::string_view key) const;

    /// The body of a setter.
    template <typename T>
    void store(Guarded<T>& field, T value, std::string_view key) {
        field.set(std::move(value));
        didChange(key);
    }
    template <typename T>
    void store(std::atomic<T>& field, T value, std::string_view key) {
        field = value;
        didChange(key);
    }

private:
    std::atomic<bool> m_valid = true;
    std::atomic<bool> m_isFinalSelectedSystem = false;
    Guarded<std::optional<Url>> m_location;
    std::atomic<PVSystemState> m_state = PVSystemState::NotMounted;
    Guarded<std::optional<std::string>> m_stateErrorReasonKey;
    Guarded<std::optional<std::string>> m_serverVersion;
    std::atomic<PVMigrationServerType> m_serverType = PVMigrationServerType::NotEvaluated;
    Guarded<std::optional<std::string>> m_modelID;
    Guarded<std::optional<std::string>> m_modelUTI;
    Signal<std::string> m_propertyChanged;
};

} // namespace portavo
