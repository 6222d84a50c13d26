/*
 * Represents a Windows PC as a network source whose whole content comes from one profile that the
 * PC's agent sends. Connecting hands the session the shared secret, and once the link stands the
 * profile is read on a serial queue and published as a single immutable object. Users, components,
 * version and drive letter are then answered from that object, and the lookups build on them.
 * Sizing finds a component through the same lookups and asks the agent through the proxy, one
 * component at a time, checking a shared cancel flag before each.
 */
#include "sources/network/PVSystem_Daemon_Windows.h"

#include "copy/PVPathEnumerationProtocol.h"
#include "copy/network/PVWindowsNetworkSourceProxy.h"
#include "networking/PVNNetworkLog.h"
#include "platform/base/Preferences.h"
#include "platform/base/text/Localization.h"
#include "platform/security/SystemKeychain.h"
#include "service/protocol/PVPropertyTable.h"
#include "sources/network/PVSystem_FileManager_Windows.h"
#include "utils/PVLogging.h"
#include "windows/PVWindowsComponent.h"
#include "windows/PVWindowsUser_Daemon.h"
#include "windows/copy/PVCopyEngineWindowsCopier.h"

namespace portavo {

using Windows = PVSystem_Daemon_Windows;
namespace Keys = PVWindowsSystemProfileKeys;

Windows::PVSystem_Daemon_Windows(std::shared_ptr<PVNNetworkSession> session,
                                 std::string serviceName, PVNTxtRecord record,
                                 std::string serviceType)
    : PVSystem_Daemon_Network(std::move(session), std::move(serviceName), std::move(record),
                              std::move(serviceType)),
      m_systemProfileQueue(Queue::serial("Windows System Profile Queue")) {}

std::optional<std::string> Windows::agentSessionSecret() {
    keepAgentSessionSecretInKeychain();
    // A managed one, or one that could not be moved.
    if (auto setting = Preferences::standard().value(PVWindowsAgentSessionSecretKey).asString())
        return setting;
    // Reached only when no setting answers, so a setting wins over whatever the keychain holds. A
    // setting moved a moment ago by the call above is found here.
    return SystemKeychain::shared()->passwordForAccount(PVWindowsAgentSessionSecretKey,
                                                        PVWindowsAgentSessionSecretService);
}

void Windows::keepAgentSessionSecretInKeychain() {
    const Preferences settings = Preferences::standard();
    // Looks only among the stored values, while agentSessionSecret() asks through value(), which
    // may also give a managed one. With nothing stored there is nothing to move and nothing is
    // logged.
    const auto secret = lookUp(settings.storedValues(), PVWindowsAgentSessionSecretKey).asString();
    if (!secret)
        return;
    auto moved = SystemKeychain::shared()->storePassword(*secret, PVWindowsAgentSessionSecretKey,
                                                         PVWindowsAgentSessionSecretService);
    // The setting is cleared only after the keychain has taken the secret; in the other order a
    // failed store would lose it. If the clearing fails, the secret is in both places, the error
    // branch logs it, and the next call tries the whole move again.
    if (moved)
        moved = settings.setValue(PVWindowsAgentSessionSecretKey, Value());
    if (moved)
        PVLogging::info("The PC agents' secret was moved from the settings into the system "
                        "keychain");
    else
        PVLogging::error("The PC agents' secret could not be moved into the system keychain: {}",
                         moved.error().description());
}

std::shared_ptr<PVSystem_FileManagerProtocol> Windows::createFileManager() {
    return std::make_shared<PVSystem_FileManager_Windows>(self<Windows>());
}

std::optional<Icon> Windows::volumeIcon() const {
    return pcModelIcon();
}

std::string Windows::accessibilityDescription() const {
    return localized("ICON_VOCALIS_DESC_PC_SYSTEM");
}

void Windows::evaluateServerType() {
    setMigrationServerType(PVMigrationServerType::Client);
}

std::optional<std::string> Windows::systemVersion() const {
    updateSystemProfile();
    // Holds one reference for both the check and the read. Code that needs several fields should
    // do the same rather than call profile() for each.
    const auto loaded = profile();
    if (!loaded || !loaded->versionDictionary)
        return std::nullopt;
    return lookUp(*loaded->versionDictionary, "VersionString").asString();
}

// The connection

std::shared_ptr<PVNetworkSourceProxy> Windows::makeNetworkProxy() {
    return PVWindowsNetworkSourceProxy::create(session());
}

std::shared_ptr<PVWindowsNetworkSourceProxy> Windows::windowsProxy() const {
    // Null before there is a proxy, or when it is of another kind, so callers test the result
    // before they use it.
    return std::dynamic_pointer_cast<PVWindowsNetworkSourceProxy>(networkProxy());
}

bool Windows::connectSession() {
    // The agent pairs by the secret that both were given, never by a code from the person. The
    // session asks this source for it.
    setSecretPassword(agentSessionSecret());
    return PVSystem_Daemon_Network::connectSession();
}

void Windows::connectionStands() {
    // A client that finds the PC mounted reads its users, by asking, and its components, from
    // what it was told before: were the profile read only when the users are asked for, the
    // components could come after the request that the client makes of them, without the PC's
    // shared files and other disks. The link may have gone again since it stood, and is back
    // by the time the state is set, so the profile is waited for here rather than skipped.
    loadSystemProfile(true);
}

bool Windows::shouldSwitchToAccessPoint() const {
    PVLogging::error("Windows: Will not be attempting to switch to SWAP");
    return false;
}

// The profile

std::shared_ptr<const Windows::Profile> Windows::profile() const {
    return m_profile.get();
}

bool Windows::hasSystemProfile() const {
    return profile() != nullptr;
}

// Indexes a tree depth first, a parent before its children. Assignment lets a later entry replace
// an earlier one: for A (5) with child B (7), followed by C (7), the map ends as 5 to A and 7 to
// C.
void Windows::addComponentsToDictionary(const Components& components, Profile& profile) {
    for (const auto& component : components) {
        if (const auto identifier = component->identifier())
            profile.componentDictionary[*identifier] = component;
        // Outside the check above, so the children of a component without an identifier are still
        // indexed.
        addComponentsToDictionary(component->subcomponents(), profile);
    }
}

void Windows::updateSystemProfile() const {
    loadSystemProfile(false);
}

void Windows::loadSystemProfile(bool evenWhileDown) const {
    // Spares the queue once the profile is there. The check is repeated on the queue, because
    // another caller may have finished loading while this one waited.
    if (hasSystemProfile())
        return;
    m_systemProfileQueue.sync([this, evenWhileDown] {
        // Otherwise only while the link stands: one whose link is down stays mounted while an
        // agent's answer would be waited for without end.
        if (hasSystemProfile() || (!evenWhileDown && !connected()))
            return;
        const auto proxy = windowsProxy();
        const std::optional<Value> answer = proxy ? proxy->systemProfile() : std::nullopt;
        // Nothing is stored without an answer, so the next question asks the agent again.
        if (!answer)
            return;
        auto loaded = std::make_shared<Profile>();
        for (const Value& entry : (*answer)[Keys::users].array())
            if (auto user = PVWindowsUser_Daemon::create(entry))
                loaded->users.push_back(std::move(user));
        for (const Value& entry : (*answer)[Keys::components].array())
            if (auto component = PVWindowsComponent::profileWithDictionary(entry))
                loaded->components.push_back(std::move(component));
        // Must come before the profile is published, since readers get it as const and use the
        // index without a lock. Only the PC's own components go in; those of users are searched
        // separately.
        addComponentsToDictionary(loaded->components, *loaded);
        const Value& attributes = (*answer)[Keys::attributes];
        if (attributes[Keys::sourceOSVersion].is(Value::Kind::Dictionary))
            loaded->versionDictionary = attributes[Keys::sourceOSVersion].dictionary();
        loaded->driveLetter = attributes[Keys::letter].asString();
        // From here other threads can see the profile, so every field has to be filled by now.
        m_profile.set(std::move(loaded));
        // Nothing secret of the PC reaches the log.
        PVLogging::info("System Profile: {}", withPasswordsMasked(*answer).description());
    });
    // Runs after the queue's block, with the profile already set: a listener that reads a key back
    // returns at the first check and does not enter the queue again.
    if (hasSystemProfile()) {
        for (std::string_view key :
             {"driveLetter", "components", "systemVersion", "productVersion"})
            didChange(key);
    }
}

PVSystem::Users Windows::allUsers() const {
    const WindowsUsers users = windowsUsers();
    return {users.begin(), users.end()};
}

Windows::WindowsUsers Windows::windowsUsers() const {
    updateSystemProfile();
    const auto loaded = profile();
    return loaded ? loaded->users : WindowsUsers{};
}

Windows::Components Windows::components() const {
    updateSystemProfile();
    const auto loaded = profile();
    return loaded ? loaded->components : Components{};
}

// Unlike components(), this and driveLetter() never start a load: they give none until something
// else has loaded the profile.
std::optional<Dictionary> Windows::versionDictionary() const {
    const auto loaded = profile();
    return loaded ? loaded->versionDictionary : std::nullopt;
}

std::optional<std::string> Windows::driveLetter() const {
    const auto loaded = profile();
    return loaded ? loaded->driveLetter : std::nullopt;
}

std::shared_ptr<PVWindowsComponent> Windows::componentForIdentifier(std::int64_t identifier) const {
    updateSystemProfile();
    const auto loaded = profile();
    if (!loaded)
        return nullptr;
    if (const auto found = loaded->componentDictionary.find(identifier);
        found != loaded->componentDictionary.end())
        return found->second;
    // Users come second, so when the PC and a user both have the identifier, the PC's component is
    // returned.
    for (const auto& user : loaded->users)
        if (auto component = user->componentForIdentifier(identifier))
            return component;
    return nullptr;
}

std::shared_ptr<PVWindowsComponent>
Windows::componentWithName(std::string_view name, const std::optional<std::string>& user) const {
    Components candidates;
    if (user) {
        // An unknown user ends in null and does not fall back to the PC's components, which are
        // searched only when no user is given.
        const auto found = std::dynamic_pointer_cast<PVWindowsUser_Daemon>(getUser(*user));
        if (!found)
            return nullptr;
        candidates = found->components();
    } else {
        candidates = components();
    }
    for (const auto& component : candidates)
        if (component->name() == name)
            return component;
    return nullptr;
}

// Its files

std::shared_ptr<PVCopyEngineCopier> Windows::copier() {
    return std::make_shared<PVCopyEngineWindowsCopier>();
}

std::unique_ptr<PVPathEnumerationProtocol>
Windows::filesystemEnumeratorAtRelativePath(const Path&, const std::vector<Path>&, bool) {
    return nullptr;
}

// Sizing

void Windows::sizeComponent(PVWindowsComponent& component, const std::function<void()>& callback) {
    // Tested again for every component of the tree, so a cancel in the middle stops before the
    // next request. The callback below runs even then, so a caller that waits for it is not left
    // hanging.
    if (!m_sizingIsCancelled) {
        // A size already known is not asked for again. Without a proxy it stays deferred, and a
        // later call can still fetch it.
        if (component.sizeDeferred())
            if (const auto proxy = windowsProxy())
                component.setSize(proxy->sizeForComponent(component));
        for (const auto& child : component.subcomponents())
            sizeComponent(*child, {});
    }
    if (callback)
        callback();
}

std::optional<std::uint64_t> Windows::sizeForComponentWithIdentifier(std::int64_t identifier) {
    const auto component = componentForIdentifier(identifier);
    if (!component)
        return std::nullopt;
    std::optional<std::uint64_t> size;
    // Capturing the local by reference is sound only because sizeComponent() calls back before it
    // returns.
    sizeComponent(*component, [&] { size = component->size(); });
    return size;
}

std::uint64_t
Windows::sizeForComponentsWithIdentifiers(const std::vector<std::int64_t>& identifiers) {
    std::uint64_t total = 0;
    // Unknown identifiers add 0 and repeated ones count each time: for 4, 9, 4, where 4 has 100
    // bytes and 9 is unknown, the total is 200.
    for (const std::int64_t identifier : identifiers)
        total += sizeForComponentWithIdentifier(identifier).value_or(0);
    return total;
}

void Windows::sizeOfComponent(std::int64_t identifier,
                              std::function<void(std::uint64_t)> callback) {
    // The captured shared pointer keeps this source alive until the work is done, even if its
    // owner lets go. The callback runs on the global queue, not on the caller's thread.
    Queue::global().async([self = self<Windows>(), identifier, callback = std::move(callback)] {
        const std::uint64_t size = self->sizeForComponentWithIdentifier(identifier).value_or(0);
        if (callback)
            callback(size);
    });
}

void Windows::sizeAllUsersIncludingVaultUsers(
    bool /*includingVaultUsers*/, const std::function<void(const std::string&)>& callback) {
    for (const auto& user : windowsUsers()) {
        for (const auto& component : user->components())
            sizeComponent(*component, {});
        // Called for a user without components too, and after a cancel, so the callbacks always
        // match the users one for one.
        if (callback)
            callback(user->name());
    }
}

void Windows::cancelSizing() {
    // The flag is set before the proxy is told, so a sizing whose request then ends early finds it
    // set and does not go on to the next component. It stays set for the life of this object.
    m_sizingIsCancelled = true;
    if (const auto proxy = windowsProxy())
        proxy->cancelSizing();
}

void Windows::dumpRemoteLog() {
    if (const auto proxy = windowsProxy())
        proxy->dumpRemoteLog();
}

// Properties

Array Windows::componentValues() const {
    Array values;
    // Goes through components(), so asking for this property can load the profile and wait for the
    // agent, while "driveLetter" only reads what is there.
    for (const auto& component : components())
        values.push_back(component->toValue());
    return values;
}

std::optional<PVProperty> Windows::property(std::string_view key) {
    static const PVPropertyTable<Windows> table{
        {"driveLetter", &Windows::driveLetter},
        {"components", &Windows::componentValues},
    };
    // An empty result goes on to the base class, which therefore answers the keys that the table
    // lacks, such as "systemVersion".
    auto own = table.find(*this, key);
    return own ? own : PVSystem_Daemon_Network::property(key);
}

} // namespace portavo
