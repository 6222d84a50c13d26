#include "sources/backups/PVSystem_Daemon_RemoteBLDiskShare.h"

#include "accounts/toolbox/PVMigrateUserToolBox.h"
#include "engine/manager/PVManager.h"
#include "platform/base/Uuid.h"
#include "platform/base/text/Localization.h"
#include "platform/disks/NetworkShares.h"
#include "platform/files/Anchor.h"
#include "platform/files/Attributes.h"
#include "platform/files/Files.h"
#include "service/protocol/PVPropertyTable.h"
#include "sources/backups/PVBLExtensions.h"
#include "sources/backups/PVNVaultbox_DiscoveryPlugin.h"
#include "sources/backups/PVSystem_Daemon_BLSparseBundle.h"
#include "sources/scanner/PVSystemScanner.h"
#include "utils/PVLogging.h"

#include <algorithm>

namespace portavo {

using Share = PVSystem_Daemon_RemoteBLDiskShare;

namespace {

constexpr std::string_view snapshotVolumeUUIDAttribute = "com.quinvo.harrowd.SnapshotVolumeUUID";

/// The share path without its first character, as the share's folders are named.
std::string relativeShareName(const Url& url) {
    const std::string path = url.path.withoutTrailingSlash().string();
    return path.size() > 1 ? path.substr(1) : std::string();
}

bool isVolume(const Path& folder) {
    const auto anchor = files::anchorOf(folder);
    return (anchor && anchor->isSameAs(folder)) || NetworkShares::shared()->isMountPoint(folder);
}

} // namespace

// Making

std::shared_ptr<Share> Share::create(const Url& url, std::string humanName,
                                     PVRemoteShareFlags flags,
                                     std::optional<PVLongTermIdentifier> parentVaultbox) {
    std::shared_ptr<Share> share(new Share(std::move(humanName), flags, std::move(parentVaultbox)));
    return share->initWithURL(url) ? share : nullptr;
}

bool Share::initWithURL(Url url) {
    if (relativeShareName(url).empty()) {
        PVLogging::error("PVSystem_Daemon_RemoteBLDiskShare: Can't create from URL: {}",
                         url.description());
        return false;
    }
    setPassword(std::exchange(url.password, {}));
    m_shareName.set(relativeShareName(url));
    setLocation(url);
    return true;
}

void Share::setPassword(std::string password) {
    m_password.set(password.empty() ? std::nullopt : std::optional(std::move(password)));
}

void Share::setShareName(std::optional<std::string> name) {
    store(m_shareName, std::move(name), "shareName");
}

// What it is

std::optional<std::string> Share::UUID() const {
    const auto mounted = mountPoint();
    if (!mounted)
        return std::nullopt;
    const auto value = files::attribute(*mounted, snapshotVolumeUUIDAttribute);
    if (!value)
        return std::nullopt;
    // Up to the first zero byte, as the attribute may carry one.
    return value->substr(0, value->find('\0'));
}

std::optional<std::string> Share::systemVersion() const {
    if (state() == PVSystemState::NotMounted)
        return "Unmounted remote disk (version)";
    return PVSystem_Daemon::systemVersion();
}

bool Share::isMounting() const {
    return state() == PVSystemState::Mounting || state() == PVSystemState::MountingBackups;
}

std::optional<Icon> Share::volumeIcon() const {
    return Icon{"com.quinvo.file-server"};
}

std::string Share::accessibilityDescription() const {
    return localized("ICON_VOCALIS_DESC_REMOTE_DISK");
}

std::string Share::description() const {
    const auto url = location();
    const auto parent = parentLongTermIdentifier();
    return fmt::format(
        "{}\nName\t\t:\t{}\nPath\t\t:\t{}\nParent\t\t:\t{}\nChildren\t:\t{}",
        PVSystem_Daemon::description(), humanName(), url ? url->description() : std::string(),
        parent && parent->primaryIdentifier ? parent->primaryIdentifier->description()
                                            : std::string(),
        sharedSystems());
}

std::vector<std::string_view> Share::keysAffectedBy(std::string_view key) const {
    auto keys = PVSystem_Daemon::keysAffectedBy(key);
    if (key == "shareName")
        keys.insert(keys.end(), {"volumeName", "displayName"});
    else if (key == "state")
        keys.insert(keys.end(), {"availableAction", "availableActionLabel", "displayState"});
    else if (key == "childSystems")
        keys.push_back("displayState");
    return keys;
}

std::optional<PVProperty> Share::property(std::string_view key) {
    static const PVPropertyTable<Share> table{
        {"sharedSystems", &Share::sharedSystems},
        {"shareName", &Share::shareName, &Share::setShareName},
        {"humanName", [](const Share& self) { return self.humanName(); }},
    };
    auto own = table.find(*this, key);
    return own ? own : PVSystem_Daemon::property(key);
}

// Mounting

void Share::mountWithCredentials(const std::string& password) {
    setPassword(password);
    mount(true);
}

bool Share::mount(bool searchForBackups) {
    if (state() == PVSystemState::Mounted && sharedSystems() == 0) {
        PVLogging::info("{} state: Unmounted", terseDescription());
        setState(PVSystemState::NotMounted);
    }
    if (!location())
        return false;
    const PVSystemState now = state();
    if (now != PVSystemState::NotMounted && now != PVSystemState::MountFailed)
        return false;
    PVLogging::info("{}: Mounting: Ready to mount", terseDescription());
    return mountAuthenticated(searchForBackups);
}

bool Share::hasSafeLocation() const {
    const auto url = location();
    if (!url)
        return false;
    const std::string& host = url->host;
    if (host.empty() || host == "." || host == ".." || host.find('/') != std::string::npos)
        return false;
    const auto components = url->path.components();
    return std::ranges::none_of(components, [](const std::string& name) { return name == ".."; });
}

bool Share::mountAuthenticated(bool searchForBackups) {
    setState(PVSystemState::Mounting);
    const std::optional<Url> url = location();
    if (!url || url->path.empty()) {
        setState(PVSystemState::MountFailed);
        return false;
    }
    const std::string name = terseDescription();

    // The session: nothing here can ask the person, so the credentials are those typed for this
    // share, or those the keychain holds for it.
    Url asked = *url;
    if (auto typed = password())
        asked.password = *typed;
    const Result<NetworkShares::Credentials> session = NetworkShares::shared()->openSession(asked);
    if (!session) {
        PVLogging::error("{}: Mounting: ERROR: Couldn't open session - {} ({})", name,
                         session.error().code(), session.error().message());
        setState(PVSystemState::MountFailed);
        return false;
    }
    const NetworkShares::Credentials& credentials = *session;
    if (!credentials.password.empty())
        PVMigrateUserToolBox::storeKeyInSystemKeychain(credentials.password, credentials.user,
                                                       url->string());

    if (!mountWithSMB() && !mountWithDFP()) {
        PVLogging::error("{}: Mounting: ERROR: Neither SMB nor DFP", name);
        setState(PVSystemState::MountFailed);
        return false;
    }
    // The protocol is the one mount option that the platform takes: every mount is made at the
    // folder it is given, which lies in a hidden folder out of the person's browsing.
    Url mountURL = *url;
    mountURL.scheme = mountWithSMB() ? NetworkShares::smbScheme : NetworkShares::dfpScheme;

    // An advertised host or share path is joined into the folders that are made and unmounted.
    if (!hasSafeLocation()) {
        PVLogging::error("{}: Mounting: ERROR: Couldn't create unique mountPoint: {} due to: {}",
                         name, url->description(), "the address leads outside the share's folder");
        setState(PVSystemState::MountFailed);
        return false;
    }
    cleanExSparseBundleMountPaths();
    const std::optional<Path> folder = createUniqueMountPointFolderForSparseBundleMounts();
    if (!folder) {
        setState(PVSystemState::MountFailed);
        return false;
    }

    const Result<Path> mounted =
        NetworkShares::shared()->mountShare(mountURL, *folder, credentials);
    if (mounted)
        PVLogging::error("{}: Mounting: Final unique mount point set: {}", name, *mounted);
    if (mounted && mounted->asFolder().isSameAs(folder->asFolder())) {
        setMountPoint(mounted->asFolder());
        if (!NetworkShares::shared()->isMountPoint(*mounted)) {
            PVLogging::error("{}: Mounting: ERROR: Failed to configure", name);
            setState(PVSystemState::MountFailed);
            return false;
        }
        PVLogging::info("{}: Mounting: Successful at {}", name, *mounted);
        setState(PVSystemState::Mounted);
        if (searchForBackups) {
            PVLogging::info("{}: Mounting: Starting search for sparsebundles.", name);
            setState(PVSystemState::MountingBackups);
            searchForBackupsAtMountpoint(mounted->asFolder());
        }
        return true;
    }

    const int status = mounted ? 0 : static_cast<int>(mounted.error().code());
    PVLogging::error("{}: Mounting: ERROR: Mount at {} failed at specified mountpoint: {} with "
                     "error: {} ({})",
                     name, mounted ? mounted->string() : std::string("(null)"), *folder, status,
                     mounted ? std::string() : mounted.error().message());
    // A share mounted somewhere else than asked is not this share's to keep.
    if (mounted)
        std::ignore = NetworkShares::shared()->unmount(*mounted, Unmount::Forced);
    std::ignore = files::removeEmptyFolder(*folder);
    setState(PVSystemState::MountFailed);
    return false;
}

// Folders for mounts

std::optional<Path> Share::createUniqueMountPointFolderForSparseBundleMounts() {
    const std::optional<Url> url = location();
    if (!url)
        return std::nullopt;
    const Path folder = Path(PVUniqueSparseBundleMountPath) / Path(url->host) /
                        Path(uuid::generate()) / Path(relativeShareName(*url));
    if (auto made = files::createFolders(folder, 0755); !made) {
        PVLogging::error("{}: Mounting: ERROR: Couldn't create unique mountPoint: {} due to: {}",
                         terseDescription(), folder, made.error());
        return std::nullopt;
    }
    return folder.asFolder();
}

void Share::cleanExSparseBundleMountPaths() {
    const std::optional<Url> url = location();
    if (!url || !hasSafeLocation())
        return;
    const Path root = Path(PVUniqueSparseBundleMountPath);
    const Path hostFolder = root / Path(url->host);
    const std::string shareName = relativeShareName(*url);

    // 1: what earlier mounts of this share left mounted.
    if (auto entries = files::list(hostFolder))
        for (const std::string& entry : *entries)
            if (!entry.starts_with('.'))
                std::ignore =
                    ejectMountPoint((hostFolder / Path(entry) / Path(shareName)).asFolder());

    // 2: empty folders, a folder before its contents, never into a volume.
    std::function<void(const Path&)> visit = [&](const Path& folder) {
        if (isVolume(folder.asFolder()))
            return;
        auto entries = files::list(folder);
        if (!entries)
            return;
        if (entries->empty() && !folder.isSameAs(root)) {
            std::ignore = files::removeEmptyFolder(folder);
            return;
        }
        for (const std::string& entry : *entries)
            if (!entry.starts_with('.') && files::isFolder(folder / Path(entry)))
                visit(folder / Path(entry));
    };
    visit(root);

    // 3 and 4: the folders directly below, then the top.
    if (auto entries = files::list(root))
        for (const std::string& entry : *entries)
            if (const Path each = root / Path(entry); !isVolume(each.asFolder()))
                std::ignore = files::removeEmptyFolder(each);
    std::ignore = files::removeEmptyFolder(root);
}

// Backups on it

void Share::searchForBackupsAtMountpoint(const Path& mountPoint) {
    std::weak_ptr<Share> weak = self<Share>();
    Queue::global().async([weak, mountPoint] {
        auto share = weak.lock();
        if (!share)
            return;
        const std::string name = share->terseDescription();
        const std::vector<Path> images = backupImagesOnVolume(mountPoint);
        std::string listed;
        for (const Path& image : images)
            listed += image.string() + "\n";
        PVLogging::info("{}: Found sparseBundles: Mounted at [{}]:\n{}", name, mountPoint, listed);

        auto& scanner = PVSystemScanner::sharedScanner();
        auto plugin = scanner.registeredPluginOfType<PVNVaultbox_DiscoveryPlugin>();
        if (plugin) {
            const auto systems =
                plugin->addSystemsFromBLSparseBundles(images, mountPoint, share->location(), {});
            PVLogging::info("{}: Mounting {} child sparseBundles", name, systems.size());
            for (const auto& image : systems)
                image->mountSparseBundleBackupsWithPassword(std::nullopt);
            if (PVManager::isBackloreDataVolume(mountPoint)) {
                // A share has no disk of its own; it is named by its address.
                const auto url = share->location();
                const std::string diskID = "share-" + uuid::derive(url ? url->string() : "");
                plugin->addSystemsFromBLDataVolume(mountPoint, std::nullopt, diskID, std::nullopt);
            }
        }
        share->finishSearch();
    });
}

void Share::finishSearch() {
    // A search that found nothing leaves the share mounted and empty, which the next mount
    // counts as not mounted; it must not show as connecting for ever.
    if (state() == PVSystemState::MountingBackups)
        setState(PVSystemState::Mounted);
}

void Share::registerBackloreSystem(const std::shared_ptr<PVSystem_Daemon>& system) {
    if (!system)
        return;
    {
        const std::lock_guard lock(m_childrenMutex);
        PVLogging::info("{}: Adding new child: {}", terseDescription(), system->terseDescription());
        m_backloreSystems.with([&](Systems& systems) {
            std::erase(systems, system);
            systems.push_back(system);
            m_sharedSystems = static_cast<std::int64_t>(systems.size());
        });
    }
    didChange("childSystems");
    didChange("sharedSystems");
    const PVSystemState now = state();
    if (now == PVSystemState::NotMounted || now == PVSystemState::MountingBackups)
        setState(PVSystemState::Mounted);
    if (!mountPoint())
        if (const auto path = system->path())
            if (auto volume = files::anchorOf(*path))
                setMountPoint(volume->asFolder());
}

void Share::unRegisterBackloreSystem(const std::shared_ptr<PVSystem_Daemon>& system) {
    if (!system)
        return;
    PVLogging::info("{}: Removing child: {}", terseDescription(), system->terseDescription());
    {
        const std::lock_guard lock(m_childrenMutex);
        m_backloreSystems.with([&](Systems& systems) {
            std::erase(systems, system);
            m_sharedSystems = std::max<std::int64_t>(0, m_sharedSystems - 1);
        });
    }
    didChange("childSystems");
    didChange("sharedSystems");
}

// Unmounting

void Share::unmount() {
    const std::string name = terseDescription();
    PVLogging::info("{}: Unmount try", name);
    if (state() != PVSystemState::Mounted)
        return;

    Systems children;
    {
        const std::lock_guard lock(m_childrenMutex);
        PVLogging::info("{}: Unmount try on child systems", name);
        children = m_backloreSystems.get();
    }
    // A child's unmount may ask the share, so it runs outside the guard.
    for (const auto& child : children)
        child->unmount();
    {
        const std::lock_guard lock(m_childrenMutex);
        children = m_backloreSystems.get();
        m_backloreSystems.set({});
        m_sharedSystems = 0;
    }
    didChange("childSystems");
    didChange("sharedSystems");
    auto& scanner = PVSystemScanner::sharedScanner();
    for (const auto& child : children) {
        unRegisterBackloreSystem(child);
        scanner.removeSystem(child);
    }

    PVLogging::info("{}: Unmounting", name);
    const auto mounted = mountPoint();
    if (!mounted) {
        PVLogging::error("{}: Unmounting: ERROR: No mountpoint", name);
        return;
    }
    if (ejectMountPoint(*mounted)) {
        setMountPoint(std::nullopt);
        setState(PVSystemState::NotMounted);
    }
}

void Share::invalidate() {
    unmount();
    PVSystem_Daemon::invalidate();
}

} // namespace portavo
