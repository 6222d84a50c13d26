#pragma once

#include "platform/base/Icon.h"
#include "platform/base/queues/Queue.h"
#include "platform/disks/VolumeUnlockWindow.h"
#include "service/protocol/PortavoDaemonProtocol.h"
#include "sources/PVSystem.h"

#include <map>
#include <set>

namespace portavo {

class PVUser_Client;

/// The assistant's mirror of a system that the daemon's scanner knows. It is made from the
/// system's property dictionary and updated from later ones; mirrored properties change only on
/// the main queue. What needs the daemon goes through the scanner client's connection.
///
/// Thread-safe. The user and group queries block their caller until the daemon has answered (or
/// the connection has failed, which answers empty).
class PVSystem_Client : public PVSystem {
public:
    using Table = std::map<PVPrimaryIdentifier, std::shared_ptr<PVSystem_Client>>;

    /// Of the class that mirrors the dictionary's "representedClass". Throws "PVSystemProxy
    /// Error" for a daemon class that has no mirror class.
    static std::shared_ptr<PVSystem_Client> proxyFromDict(const Dictionary& dictionary);
    /// The mirror of this computer. It waits until the daemon has reported it; none if the
    /// connection fails first.
    static std::shared_ptr<PVSystem_Client> currentSystem();

    virtual PVSystemClass systemClass() const { return PVSystemClass::Plain; }
    /// The keys that the daemon sends for this kind.
    PVPropertyKeys monitorKeys() const { return guiMonitorKeys(systemClass()); }

    /// "state" is applied last, so that its observers see the other keys of the same dictionary.
    void updateFromDictRepresentation(const Dictionary& dictionary, bool duringInit = false);
    /// Resolves the children as last reported against the scanner client's table. Children that
    /// the table does not hold yet come with a later call.
    void updateConcreteChildren(const Table& systems);

    // Mirrored

    std::optional<PVPrimaryIdentifier> primaryIdentifier() const override;
    void setPrimaryIdentifier(std::optional<PVPrimaryIdentifier> identifier);
    std::optional<PVLongTermIdentifier> longTermIdentifier() const;
    void setLongTermIdentifier(std::optional<PVLongTermIdentifier> identifier);
    /// The identifier under which the system was known before; an empty dictionary for none.
    Value exlongTermIdentifier() const { return m_exlongTermIdentifier.get(); }
    void setExlongTermIdentifier(Value identifier);
    PVSystemType systemType() const override { return m_systemType; }
    void setSystemType(PVSystemType type);
    std::optional<std::string> productVersion() const override { return m_productVersion.get(); }
    void setProductVersion(std::optional<std::string> version);
    std::optional<std::string> systemVersion() const override { return m_systemVersion.get(); }
    void setSystemVersion(std::optional<std::string> version);
    std::uint64_t migratableItemsSupported() const override { return m_migratableItems; }
    void setMigratableItemsSupported(std::uint64_t items);

    std::optional<std::string> systemName() const { return m_systemName.get(); }
    void setSystemName(std::optional<std::string> name);
    virtual std::optional<std::string> volumeName() const { return m_volumeName.get(); }
    void setVolumeName(std::optional<std::string> name);
    std::optional<std::string> accessibilityDescription() const;
    void setAccessibilityDescription(std::optional<std::string> description);
    bool selectableSystem() const { return m_selectableSystem; }
    void setSelectableSystem(bool selectable);
    bool enabled() const { return m_enabled; }
    void setEnabled(bool enabled);
    virtual bool availableAction() const { return m_availableAction; }
    void setAvailableAction(bool available);
    std::optional<Url> remoteDiskID() const { return m_remoteDiskID.get(); }
    void setRemoteDiskID(std::optional<Url> identifier);
    std::uint64_t freeSpace() const { return m_freeSpace; }
    void setFreeSpace(std::uint64_t bytes);
    bool ineligible() const { return m_ineligible; }
    void setIneligible(bool ineligible);
    std::optional<std::string> ineligibleReasonKey() const { return m_ineligibleReasonKey.get(); }
    void setIneligibleReasonKey(std::optional<std::string> key);
    std::int64_t enrolledBetaProgram() const { return m_enrolledBetaProgram; }
    void setEnrolledBetaProgram(std::int64_t program);
    /// The daemon asks for this system to be unlocked.
    bool forceUnlock() const { return m_forceUnlock; }
    void setForceUnlock(bool force);
    bool isNetworkSystem() const { return m_isNetworkSystem; }
    void setIsNetworkSystem(bool isNetwork);
    bool isRemoteSystem() const { return m_isRemoteSystem; }
    void setIsRemoteSystem(bool isRemote);
    virtual std::optional<Icon> displayIcon() const { return m_displayIcon.get(); }
    void setDisplayIcon(std::optional<Icon> icon);
    std::optional<Icon> warningBadge() const { return m_warningBadge.get(); }
    void setWarningBadge(std::optional<Icon> badge);

    /// The children, resolved.
    virtual std::vector<std::shared_ptr<PVSystem_Client>> childSystems() const;
    /// As last reported.
    std::set<PVPrimaryIdentifier> childReferences() const;

    // Shown in the source list

    bool selected() const { return m_selected; }
    void setSelected(bool selected);
    /// The first text it is asked for is kept.
    virtual std::string displayName() const;
    virtual std::string availableActionLabel() const { return {}; }
    virtual std::optional<std::string> displayState() const { return std::nullopt; }
    bool sortsToTop() const { return m_sortsToTop; }
    void setSortsToTop(bool sortsToTop);
    /// The first key of the source list's order, ascending.
    virtual std::uint64_t uiRank() const;
    virtual std::uint64_t defaultUIRank() const { return 11; }
    virtual std::optional<Icon> idBadge() const { return std::nullopt; }
    virtual std::optional<std::string> volumeIconAccesibilityLabel() const { return std::nullopt; }
    virtual std::optional<std::uint64_t> passcode() const { return std::nullopt; }
    virtual bool availableInSystemLists() const { return true; }
    /// The row's action button. `senderWindow` is where the window of the button is.
    virtual void pressedActionButton(const VolumeUnlockWindow::Frame& senderWindow);
    /// The person went back in the source chooser.
    void clearFields() {}

    // Through the daemon. Each returns at once; the outcome arrives as changes of the state.

    void mount() override;
    /// A plain mount for an empty password.
    void mountWithCredentials(const std::string& password) override;
    void unmount() override;

    /// Asked the first time only.
    Users allUsers() const override;
    Groups allGroups() const override;
    /// Asked every time; NotEvaluated or none when the daemon cannot answer.
    PVMigrationServerType migrationServerType() const override;
    std::optional<std::string> migrationServerVersion() const override;
    /// The next allUsers() asks again.
    void invalidateUserCache();
    virtual std::shared_ptr<PVUser_Client>
    userFromQpcDictionary(const Dictionary& dictionary) const;

    std::string description() const override;
    std::optional<PVProperty> property(std::string_view key) override;

protected:
    PVSystem_Client();

    std::vector<std::string_view> keysAffectedBy(std::string_view key) const override;
    /// The primary identifier, as the daemon knows it.
    PVSystemID systemID() const { return primaryIdentifier(); }

private:
    std::atomic<PVSystemType> m_systemType = PVSystemType::LocalVolume;
    Guarded<std::optional<PVPrimaryIdentifier>> m_primaryIdentifier;
    Guarded<std::optional<PVLongTermIdentifier>> m_longTermIdentifier;
    Guarded<Value> m_exlongTermIdentifier;
    Guarded<std::optional<std::string>> m_productVersion;
    Guarded<std::optional<std::string>> m_systemVersion;
    std::atomic<std::uint64_t> m_migratableItems = 0;
    Guarded<std::optional<std::string>> m_systemName;
    Guarded<std::optional<std::string>> m_volumeName;
    Guarded<std::optional<std::string>> m_accessibilityDescription;
    std::atomic<bool> m_selectableSystem = false;
    std::atomic<bool> m_enabled = false;
    std::atomic<bool> m_availableAction = false;
    Guarded<std::optional<Url>> m_remoteDiskID;
    std::atomic<std::uint64_t> m_freeSpace = 0;
    std::atomic<bool> m_ineligible = false;
    Guarded<std::optional<std::string>> m_ineligibleReasonKey;
    std::atomic<std::int64_t> m_enrolledBetaProgram = 0;
    std::atomic<bool> m_forceUnlock = false;
    std::atomic<bool> m_isNetworkSystem = false;
    std::atomic<bool> m_isRemoteSystem = false;
    Guarded<std::optional<Icon>> m_displayIcon;
    Guarded<std::optional<Icon>> m_warningBadge;

    std::atomic<bool> m_selected = false;
    std::atomic<bool> m_sortsToTop = false;
    mutable Guarded<std::optional<std::string>> m_displayName;

    struct Children {
        std::set<PVPrimaryIdentifier> references;
        std::vector<std::shared_ptr<PVSystem_Client>> systems;
    };
    /// Both lists change together.
    Guarded<Children> m_children;

    /// Serializes the caches and the queries, so that concurrent first calls ask only once.
    const Queue m_daemonPropertyQueue = Queue::serial("PVSystemClient Daemon Properties");
    // Only on that queue.
    mutable std::optional<Users> m_allUsersCache;
    mutable std::optional<Groups> m_allGroupsCache;
};

} // namespace portavo
