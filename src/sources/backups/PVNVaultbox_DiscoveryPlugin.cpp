#include "sources/backups/PVNVaultbox_DiscoveryPlugin.h"

#include "networking/PVNNetworkLog.h"
#include "networking/PVNVaultboxBrowser.h"
#include "platform/system/processes/Process.h"
#include "sources/backups/PVSystem_Daemon_BLSparseBundle.h"
#include "sources/backups/PVSystem_Daemon_RemoteBLDiskShare.h"
#include "sources/backups/PVSystem_Daemon_Vaultbox.h"
#include "sources/scanner/PVSystemScanner.h"
#include "utils/PVLogging.h"

namespace portavo {

using Plugin = PVNVaultbox_DiscoveryPlugin;

Plugin::PVNVaultbox_DiscoveryPlugin() : PVSystemScanner_DiscoveryPlugin(systemQueueLabel) {}

Plugin::~PVNVaultbox_DiscoveryPlugin() = default;

// The browser loop

void Plugin::startDiscovery() {
    if (!isDiscoveryWanted())
        return;
    std::weak_ptr<Plugin> weak = std::static_pointer_cast<Plugin>(shared_from_this());
    // A second start waits behind a loop that still runs.
    m_browserQueue.async([weak] {
        if (auto self = weak.lock())
            self->runDiscovery();
    });
}

bool Plugin::isDiscoveryWanted() const {
    const PVSystemScanner* owner = scanner();
    return owner && (owner->scannerState() & PVScanningVaultbox) != 0;
}

void Plugin::post(std::function<void()> callback) {
    m_mailbox.post(std::move(callback));
}

void Plugin::runDiscovery() {
    auto* owner = scanner();
    if (!owner)
        return;
    const Observation stateObservation = owner->observeScannerState(
        [wake = m_mailbox.waker()](const PVScannerStateMask&) { wake(); });

    const std::weak_ptr<Plugin> weak = std::static_pointer_cast<Plugin>(shared_from_this());
    // The browser reports a share by its device's host; the device made for that host is the
    // one it goes to.
    auto devices =
        std::make_shared<std::map<std::string, std::weak_ptr<PVSystem_Daemon_Vaultbox>>>();
    PVNVaultboxBrowser browser({
        .deviceAppeared =
            [weak, devices](const std::string& host, const std::string& name,
                            const std::optional<std::string>& model) {
                if (auto self = weak.lock())
                    self->post([self, devices, host, name, model] {
                        (*devices)[host] = self->vaultboxAppeared(host, name, model);
                    });
            },
        .shareAppeared =
            [weak, devices](const std::string& host, const Url& url, const std::string& name,
                            std::uint64_t flags) {
                if (auto self = weak.lock())
                    self->post([self, devices, host, url, name, flags] {
                        const auto found = devices->find(host);
                        auto device = found != devices->end() ? found->second.lock() : nullptr;
                        if (device)
                            self->remoteDiskAppeared(device, url, name, flags);
                    });
            },
        .modelIDFound =
            [weak](const std::string& host, const std::string& model) {
                if (auto self = weak.lock())
                    self->post([self, host, model] { self->modelIDFound(host, model); });
            },
        .deviceDisappeared =
            [weak](const std::string& name) {
                if (auto self = weak.lock())
                    self->post([self, name] { self->vaultboxDisappeared(name); });
            },
    });
    PVLogging::info("Starting Vaultbox browser");
    if (const Result<void> started = browser.start(); !started)
        PVNNetworkLog::error("Cannot browse for network backup devices: {}", started.error());

    m_mailbox.runWhile([this] { return isDiscoveryWanted(); });

    PVLogging::info("Stopping Vaultbox browser");
    browser.stop();
    m_mailbox.clear();
    owner->removeAllSystemsFromList(systemList());
}

// The browser's callbacks

std::shared_ptr<PVSystem_Daemon_Vaultbox>
Plugin::vaultboxAppeared(const std::string& host, const std::string& name,
                         const std::optional<std::string>& modelID) {
    auto* owner = scanner();
    if (!owner)
        return nullptr;
    const Url url = PVSystem_Daemon_Vaultbox::vaultboxURLForHostname(host);
    if (owner->isSourceLost()) {
        const auto identifier = PVLongTermIdentifier::of(PVSystemClass::Vaultbox, url);
        if (!owner->isLostSystemGreatGrandParentSameAs(identifier)) {
            PVLogging::info("Scanner: Ignoring Vaultbox [{}] as it is not the currently lost "
                            "Source's greatgrandparent",
                            url.description());
            return nullptr;
        }
        PVLogging::info("Scanner: **** Found lost BL source's greatgrandparent Vaultbox *** {}",
                        identifier);
    }
    auto device = PVSystem_Daemon_Vaultbox::create(url, name);
    device->setGeneratedByScannerPlugin(weak_from_this());
    if (modelID)
        device->setModelID(modelID);
    owner->addNewSystem(device);
    return device;
}

void Plugin::remoteDiskAppeared(const std::shared_ptr<PVSystem_Daemon_Vaultbox>& vaultbox,
                                const Url& shareURL, const std::string& name, std::uint64_t flags) {
    auto* owner = scanner();
    if (!owner || !vaultbox)
        return;
    const bool lost = owner->isSourceLost();
    if (lost) {
        const auto identifier =
            PVLongTermIdentifier::of(PVSystemClass::RemoteBLDiskShare, shareURL);
        if (!owner->isLostSystemGrandParentSameAs(identifier)) {
            PVLogging::info("Scanner: Ignoring RemoteBLDiskShare [{}] as it is not the currently "
                            "lost Source's grandparent",
                            shareURL.description());
            return;
        }
        PVLogging::info("Scanner: **** Found lost BL source's grandparent RemoteBLDiskShare *** {}",
                        identifier);
    }
    auto share = PVSystem_Daemon_RemoteBLDiskShare::create(shareURL, name, flags,
                                                           vaultbox->longTermIdentifier());
    if (!share)
        return;
    share->setGeneratedByScannerPlugin(weak_from_this());
    owner->addNewSystem(share);
    vaultbox->addRemoteShare(share);
    if (lost)
        Queue::main().async([share, shareURL] {
            PVLogging::info("Scanner: Force mounting lost BL source's grandparent "
                            "RemoteBLDiskShare [{}]",
                            shareURL.description());
            share->mount(true);
        });
}

void Plugin::modelIDFound(const std::string& host, const std::string& modelID) {
    auto* owner = scanner();
    if (!owner)
        return;
    auto device =
        owner->findSystemByIdentifier(PVSystem_Daemon_Vaultbox::vaultboxURLForHostname(host));
    if (!device)
        return;
    device->setModelID(modelID);
    device->printSystemHasChanged("ModelID");
}

void Plugin::vaultboxDisappeared(const std::string& name) {
    PVLogging::info("X-X-X-X-X-X-X-X-X-X {}: Disappeared X-X-X-X-X-X-X-X-X-X ", name);
    remoteShareDisappeared(name);
}

void Plugin::remoteShareDisappeared(const std::optional<std::string>& name) {
    auto* owner = scanner();
    if (!name || !owner)
        return;
    // Found on the list's queue, removed after it: a share's unmount waits for the scanner.
    const std::shared_ptr<PVSystem_Daemon> device =
        systemList().with([&](PVSystemList::Entries& entries) -> std::shared_ptr<PVSystem_Daemon> {
            for (const auto& [identifier, system] : entries)
                if (system->systemType() == PVSystemType::Vaultbox && system->systemName() == name)
                    return system;
            return nullptr;
        });
    if (device)
        owner->removeSystem(device);
    else
        PVLogging::info("{}: Dissapeared but is not an existing system to remove.", *name);
}

void Plugin::remoteBackloreBasedSystemDisappeared(const Url& remoteDiskURL) {
    PVLogging::info("X-X-X-X-X-X-X-X-X-X Remote Backlore Based System {}: Disappeared "
                    "X-X-X-X-X-X-X-X-X-X",
                    remoteDiskURL.description());
    auto* owner = scanner();
    if (!owner)
        return;
    auto image = std::dynamic_pointer_cast<PVSystem_Daemon_BLSparseBundle>(
        owner->findSystemByURL(remoteDiskURL));
    if (!image)
        return;
    // An image found on a share knows the share's address.
    const auto parentURL = image->remoteDiskID();
    auto share = parentURL ? std::dynamic_pointer_cast<PVSystem_Daemon_RemoteBLDiskShare>(
                                 owner->findSystemByURL(*parentURL))
                           : nullptr;
    if (share && (share->shareName() || !share->humanName().empty()))
        remoteShareDisappeared(share->humanName());
}

// Shares

std::shared_ptr<PVSystem_Daemon_RemoteBLDiskShare>
Plugin::vaultboxParentOfMountPoint(const Path& path) {
    auto* owner = scanner();
    if (!owner)
        return nullptr;
    // A disk image's volume lies on the share that holds the image file.
    Path volume = path;
    if (const auto image = URLForImageBackingMountpoint(path))
        volume = *image;
    const auto server = serverURLForNetworkMountPoint(volume);
    if (!server)
        return nullptr;
    Url bare{.scheme = server->scheme, .host = server->host, .path = server->path};
    return std::dynamic_pointer_cast<PVSystem_Daemon_RemoteBLDiskShare>(
        owner->findSystemByURL(bare));
}

void Plugin::unmountRemoteBLSharesExcluding(const std::shared_ptr<PVSystem_Daemon>& keep) {
    std::shared_ptr<PVSystem_Daemon> kept;
    if (auto share = std::dynamic_pointer_cast<PVSystem_Daemon_RemoteBLDiskShare>(keep))
        kept = share;
    else if (keep)
        if (const auto path = keep->path())
            kept = vaultboxParentOfMountPoint(*path);

    // Only the list is read on its queue: a share's unmount removes its images from the scanner,
    // which waits for this queue.
    const auto shares = systemList().with([&](PVSystemList::Entries& entries) {
        PVSystem_Daemon::Systems found;
        for (const auto& [identifier, system] : entries)
            if (system->systemType() == PVSystemType::RemoteDiskShare && system != kept)
                found.push_back(system);
        return found;
    });
    for (const auto& share : shares) {
        const auto url = share->location();
        PVLogging::verbose("Telling remote share to unmount {} ({})",
                           url ? url->description() : std::string(), realUserId());
        share->unmount();
    }
}

} // namespace portavo
