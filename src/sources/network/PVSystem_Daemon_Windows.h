#pragma once

#include "networking/PVNUtilities.h"
#include "platform/base/queues/Queue.h"
#include "sources/network/PVSystem_Daemon_Network.h"

#include <functional>
#include <map>
#include <mutex>

namespace portavo {

class PVWindowsComponent;
class PVWindowsNetworkSourceProxy;
class PVWindowsUser_Daemon;

/// The secret shared with the agents of PCs, with which a PC pairs without a code
/// (docs/pc-agent.md), is kept in the system keychain under this account of the service
/// "com.quinvo.portavo". A setting of that name in the domain "com.quinvo.portavo" is moved there.
inline constexpr std::string_view PVWindowsAgentSessionSecretKey = "WindowsAgentSessionSecret";
inline constexpr std::string_view PVWindowsAgentSessionSecretService = "com.quinvo.portavo";

/// A Windows PC that runs the migration agent. It is reached like another computer, but knows
/// itself only from the profile that its agent sends once connected: its users with their
/// components, the components of the whole PC, its version and its system drive. Its files are
/// never walked; the agent sizes and copies components.
///
/// Thread-safe. The profile is loaded once, on the first question that needs it while the PC is
/// connected, and never changes afterwards. Sizing blocks on the agent.
class PVSystem_Daemon_Windows final : public PVSystem_Daemon_Network {
public:
    using Components = std::vector<std::shared_ptr<PVWindowsComponent>>;
    using WindowsUsers = std::vector<std::shared_ptr<PVWindowsUser_Daemon>>;

    static std::shared_ptr<PVSystem_Daemon_Windows>
    create(std::shared_ptr<PVNNetworkSession> session, std::string serviceName, PVNTxtRecord record,
           std::string serviceType = PVNMigrationServiceType) {
        std::shared_ptr<PVSystem_Daemon_Windows> system(new PVSystem_Daemon_Windows(
            std::move(session), std::move(serviceName), std::move(record), std::move(serviceType)));
        system->initialize();
        return system;
    }
    /// The icon of a PC.
    static Icon pcModelIcon() { return PVNUtilities::genericPCIcon(32); }
    /// The secret that the agent expects; none when it is not set. One that an administrator
    /// imposes as a managed setting comes first.
    static std::optional<std::string> agentSessionSecret();
    /// Moves a secret that was given as a setting into the system keychain and takes it out of the
    /// settings' file, which every user may read. The daemon does so at its start, and it is done
    /// again before this computer is served to another and before the secret is used, for one
    /// that was set meanwhile. A failure is logged and leaves it where it was.
    static void keepAgentSessionSecretInKeychain();

    PVSystemClass systemClass() const override { return PVSystemClass::Windows; }
    PVSystemType systemType() const override { return PVSystemType::Windows; }
    std::shared_ptr<PVSystem_FileManagerProtocol> createFileManager() override;
    bool isDefaultEffaceable() const override { return !isEncrypted(); }
    std::optional<Icon> modelIcon() const override { return pcModelIcon(); }
    std::optional<Icon> volumeIcon() const override;
    std::string accessibilityDescription() const override;
    std::string getTypeDescription() const override { return "Windows"; }
    void evaluateServerType() override;
    /// The profile's "VersionString"; none without a profile.
    std::optional<std::string> systemVersion() const override;
    std::optional<std::string> productVersion() const override { return systemVersion(); }

    // The connection

    /// With the agents' secret.
    bool connectSession() override;
    bool disallowsIPV6() const override { return true; }
    /// A PC never moves onto a direct wireless link.
    bool shouldSwitchToAccessPoint() const override;
    /// Null until a connection has stood.
    std::shared_ptr<PVWindowsNetworkSourceProxy> windowsProxy() const;

    // What the profile says

    /// Asks the agent for the profile unless it is loaded, or the link to the PC is down. Several
    /// callers at once wait for one load.
    void updateSystemProfile() const;
    bool hasSystemProfile() const;
    /// Each a PVWindowsUser_Daemon; none without a profile.
    Users allUsers() const override;
    WindowsUsers windowsUsers() const;
    /// The components of the whole PC, its other disks among them.
    Components components() const;
    std::optional<Dictionary> versionDictionary() const;
    /// The PC's system drive, as "C".
    std::optional<std::string> driveLetter() const;

    /// A component of the PC's or of a user's, at any depth; null when none has the identifier.
    std::shared_ptr<PVWindowsComponent> componentForIdentifier(std::int64_t identifier) const;
    /// The first top-level component of that name among the user's (by short name) or, without a
    /// user, among the PC's.
    std::shared_ptr<PVWindowsComponent>
    componentWithName(std::string_view name, const std::optional<std::string>& user) const;

    // Its files

    /// The component copier.
    std::shared_ptr<PVCopyEngineCopier> copier() override;
    /// Null: a PC's files are never walked.
    std::unique_ptr<PVPathEnumerationProtocol>
    filesystemEnumeratorAtRelativePath(const Path& relativePath,
                                       const std::vector<Path>& skippingPaths,
                                       bool sizeRequired) override;
    /// A PC has no list of incompatible software.
    void prepareIncompatibleApplicationsList() override {}

    // Sizing, through the agent. Once cancelled, every sizing answers at once with what is known.

    /// Sizes what of the tree has no size yet, each child wholly before the next, then calls the
    /// callback, before it returns.
    void sizeComponent(PVWindowsComponent& component, const std::function<void()>& callback);
    /// Null for an identifier of no component.
    std::optional<std::uint64_t> sizeForComponentWithIdentifier(std::int64_t identifier);
    std::uint64_t sizeForComponentsWithIdentifiers(const std::vector<std::int64_t>& identifiers);
    /// On a global queue; the callback gets 0 for an identifier of no component.
    void sizeOfComponent(std::int64_t identifier, std::function<void(std::uint64_t)> callback);
    /// For each user in order: sizes the user's components, then calls the callback with the
    /// user's short name. The flag is not used for a PC.
    void sizeAllUsersIncludingVaultUsers(bool includingVaultUsers,
                                         const std::function<void(const std::string&)>& callback);
    void cancelSizing() override;
    bool sizingIsCancelled() const { return m_sizingIsCancelled; }

    /// Fetches the agent's log into this computer's.
    void dumpRemoteLog();

    std::optional<PVProperty> property(std::string_view key) override;

protected:
    std::shared_ptr<PVNetworkSourceProxy> makeNetworkProxy() override;
    /// Loads the profile, waiting for a link that went meanwhile.
    void connectionStands() override;

private:
    PVSystem_Daemon_Windows(std::shared_ptr<PVNNetworkSession> session, std::string serviceName,
                            PVNTxtRecord record, std::string serviceType);

    /// As updateSystemProfile(); `evenWhileDown` waits for a link that is down, which only the
    /// connecting may, as it has not yet said that the PC is there.
    void loadSystemProfile(bool evenWhileDown) const;

    /// What the profile gave. Set once, on the profile queue; read without it afterwards.
    struct Profile {
        WindowsUsers users;
        Components components;
        std::optional<Dictionary> versionDictionary;
        std::optional<std::string> driveLetter;
        /// Every component of the PC's, at any depth; a later one of the same identifier wins.
        std::map<std::int64_t, std::shared_ptr<PVWindowsComponent>> componentDictionary;
    };
    static void addComponentsToDictionary(const Components& components, Profile& profile);
    std::shared_ptr<const Profile> profile() const;
    Array componentValues() const;

    std::atomic<bool> m_sizingIsCancelled = false;
    const Queue m_systemProfileQueue;
    mutable Guarded<std::shared_ptr<const Profile>> m_profile;
};

} // namespace portavo
