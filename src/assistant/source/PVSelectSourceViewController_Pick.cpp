/*
 * Takes the person's pick from the open level of the chooser to the final source.
 * pressedSelectButton finds the candidate and checkSystem acts on its kind: it opens a level,
 * starts a mount or connection, raises an alert or signals the selection. A mount ends later, so
 * its outcome arrives through systemScannerSystemChanged, and handleStateChange resumes where
 * checkSystem left off. The alerts carry the system in their answer handlers and rejoin the same
 * paths. The ways to a choice meet in signalSelectionImmediate, and once it has stored the final
 * system, later state changes are ignored while that system exists.
 */
#include "assistant/source/PVSelectSourceViewController.h"

#include "assistant/PVAlert.h"
#include "assistant/PVAssistantText.h"
#include "assistant/source/PVBetaEnrollmentController.h"
#include "assistant/source/PVSystemPickerView.h"
#include "platform/base/queues/Weakly.h"
#include "platform/base/text/Text.h"
#include "service/client/PVSystemScanner_Client.h"
#include "service/client/PVSystem_Client.h"
#include "service/client/systems/PVSystem_Client_BLSparseBundle.h"
#include "service/client/systems/PVSystem_Client_BackloreBased.h"
#include "service/client/systems/PVSystem_Client_Network.h"
#include "utils/PVLogging.h"

#include <QWidget>

#include <charconv>
#include <ranges>

namespace portavo {
namespace {

std::string describe(const std::shared_ptr<PVSystem_Client>& system) {
    return system ? system->description() : std::string("(null)");
}

std::string describe(const std::optional<Dictionary>& entry) {
    return entry ? fmt::format("{}", Value(*entry)) : std::string("(null)");
}

// The kinds reached by connecting to another computer; the two waiting flags are kept for them.
bool isNetworkSourceOrPC(const PVSystem_Client& system) {
    return system.systemType() == PVSystemType::NetworkSource ||
           system.systemType() == PVSystemType::Windows;
}

/// The parts of a dot-separated version as numbers; a part that is no number counts as 0.
std::vector<long> numbers(std::string_view version) {
    std::vector<long> parts;
    for (const auto part : std::views::split(version, '.')) {
        // from_chars leaves the value alone when it finds no number or one too large, so the 0 set
        // here is what counts then. It also stops at the first non-digit: "10.15.7b" gives 10, 15
        // and 7.
        long value = 0;
        const std::string_view text(part.begin(), part.end());
        std::from_chars(text.data(), text.data() + text.size(), value);
        parts.push_back(value);
    }
    return parts;
}

struct SplitVersion {
    std::string twoParts;
    long major = 0;
    long minor = 0;
    long patch = 0;
};

// "10.15.7" becomes twoParts "10.15", major 10, minor 15, patch 7. Parts that are absent count as
// 0, so "13" has minor 0 and patch 0 and keeps "13" as its twoParts.
SplitVersion split(const std::string& version) {
    const auto parts = numbers(version);
    SplitVersion result{PVSelectSourceViewController::oneDecimalVersion(version)};
    result.major = parts.empty() ? 0 : parts[0];
    result.minor = parts.size() > 1 ? parts[1] : 0;
    result.patch = parts.size() >= 3 ? parts[2] : 0;
    return result;
}

// Stands in for a dated pick when the selected row is the backup source itself; none if the source
// lists no backups.
std::optional<Dictionary> firstEntryOf(const PVSystem_Client_BackloreBased& backup) {
    const Array entries = backup.backups();
    if (entries.empty())
        return std::nullopt;
    return entries.front().dictionary();
}

// pressedSelectButton asks this before it reads those keys with at(), so an incomplete entry takes
// the error branch instead.
bool hasKeys(const Dictionary& entry, std::initializer_list<std::string_view> keys) {
    return std::ranges::all_of(keys, [&](std::string_view key) { return entry.contains(key); });
}

/// Why the system cannot be a source, in words. A backup's state is its date, so its reason is
/// read from the reason itself.
std::string ineligibilityReasonOf(const PVSystem_Client& system) {
    // The key counts only while the system is ineligible; a leftover key on a usable system falls
    // through to the display state.
    if (const auto reason = system.ineligibleReasonKey(); system.ineligible() && reason)
        return localized(*reason);
    return localized(system.displayState().value_or(""));
}

VolumeUnlockWindow::Frame frameOf(const QWidget* view) {
    // Without a view there is no window to measure, and a default frame is returned.
    if (!view)
        return {};
    const QRect frame = view->window()->geometry();
    return {static_cast<double>(frame.x()), static_cast<double>(frame.y()),
            static_cast<double>(frame.width()), static_cast<double>(frame.height())};
}

} // namespace

// Continue

bool PVSelectSourceViewController::pressedSelectButton() {
    // The levels are asked from the inside out: volumes, backups, shares, then the grid. A volumes
    // level opened from a backup image therefore wins over a backups level that is still set. An
    // open level decides alone: with nothing selected in it, the grid's selection is not used
    // instead.
    PVLogging::info("User pressed Continue");
    if (!selectActionAvailable()) {
        PVLogging::info("Current selection is: unavailable");
        return false;
    }
    // With one source in the grid and none selected, that source is taken as the pick and
    // highlighted, so the checks below find it through selectedSystem.
    if (!m_systemItems.selectionIndex() && m_systemItems.arrangedObjects().size() == 1) {
        m_systemItems.setSelectionIndex(0);
        setHighlightedSystem(selectedSystem());
    }

    std::shared_ptr<PVSystem_Client> candidate;
    if (selectVolumeSystem()) {
        candidate = selectedVolumeSystem();
    } else if (selectBackupsSystem()) {
        // This call also sets or clears m_encryptedSystemOfEntry, so it has to come before the
        // lock of that member below.
        const auto entry = getUserSelectedDatedBackupInfo();
        if (entry && entry->contains("EncryptedSystem")) {
            PVLogging::info("Current selection is: Backup selected is encrypted, will prompt for "
                            "password");
            // The entry holds only a description of the image; the image itself is in this member.
            // If it is gone by now, checkSystem receives null and stops.
            candidate = m_encryptedSystemOfEntry.lock();
        } else if (entry &&
                   hasKeys(*entry, {"mount_point", "zaDisk_id", "volume_info", "backup_date"})) {
            PVLogging::info("Current selection is: Backup selected is a dated one: {}",
                            describe(entry));
            const auto volume = (*entry).at("volume_info").asUrl();
            // The latest backup is looked up as a system that the scanner client already has, by
            // its volume's URL. An older one first needs a system made from its mount point, disk
            // and volume, which is done off the main queue.
            if ((*entry).contains("is_latest") && (*entry).at("is_latest").isTrue()) {
                Queue::main().async(weakly(this, [this, entry, volume] {
                    const auto found =
                        volume ? m_scannerClient->findSystemByIdentifier(*volume) : nullptr;
                    PVLogging::info("Found system ({} - {}) with backup info: {} (was latest "
                                    "dated backup)",
                                    volume ? volume->description() : std::string("(null)"),
                                    describe(found), describe(entry));
                    checkSystem(found);
                }));
            } else {
                // The scanner client is held strongly, so the call can finish even if the chooser
                // goes away; the chooser is held weakly and is not kept alive by it.
                Queue::global().async(
                    [weak = weak_from_this(), scanner = m_scannerClient, entry, volume] {
                        const auto mountPoint = (*entry).at("mount_point").asPath();
                        const auto disk = (*entry).at("zaDisk_id").asString();
                        // A remote disk is optional, unlike the keys tested above, so it is looked
                        // for before it is read.
                        const auto remote = entry->contains("remoteDisk_id")
                                                ? (*entry).at("remoteDisk_id").asUrl()
                                                : std::nullopt;
                        // Values that do not convert do not stop the call: a missing mount point
                        // or volume goes in as an empty path. A result without an identifier ends
                        // below as a null system.
                        const PVSystemID identifier =
                            scanner->primaryIDForNewSystemCreatedWithMountPoint(
                                mountPoint.value_or(Path("")), disk, remote,
                                volume ? volume->path : Path(""));
                        // Back to the main queue, which the chooser belongs to, for the lookup and
                        // the check.
                        Queue::main().async([weak, scanner, identifier, entry] {
                            const auto self = weak.lock();
                            if (!self)
                                return;
                            const auto found =
                                identifier ? scanner->findSystemByIdentifier(*identifier) : nullptr;
                            PVLogging::info("Created system ({} - {}) with backup info: {}",
                                            identifier ? identifier->description()
                                                       : std::string("(null)"),
                                            describe(found), describe(entry));
                            self->checkSystem(found);
                        });
                    });
            }
            // Tells the caller that the pick is still being resolved; checkSystem runs later, from
            // the queued block. The other ways out of this method return false.
            return true;
        } else {
            // Reached without an entry, as for an image that is still mounting, or with one that
            // lacks a key. The candidate stays null, so checkSystem below only logs and returns.
            PVLogging::error("Issue with dated backup selection: backupInfo [{}]", describe(entry));
        }
    } else if (selectShareSystem()) {
        candidate = selectedShareSystem();
    } else {
        candidate = selectedSystem();
        PVLogging::info("Current selection is: topmost system:\n{}", describe(candidate));
    }
    return checkSystem(candidate);
}

std::optional<Dictionary> PVSelectSourceViewController::getUserSelectedDatedBackupInfo() {
    // Forgets the image of an earlier call first, so that a pick of another row cannot unlock the
    // wrong image.
    m_encryptedSystemOfEntry.reset();
    if (!m_backupsTreeSelection)
        return std::nullopt;
    // A dated row is its own answer. The rows above it, a source or an image, are resolved below
    // to the first backup they hold.
    if (const Dictionary* entry = datedBackupOf(*m_backupsTreeSelection))
        return *entry;
    const auto system = systemOf(*m_backupsTreeSelection);
    if (const auto backup = std::dynamic_pointer_cast<PVSystem_Client_BackloreBased>(system))
        return firstEntryOf(*backup);
    if (const auto image = std::dynamic_pointer_cast<PVSystem_Client_BLSparseBundle>(system)) {
        // An image that is still mounting may not list its backups yet, so there is no entry to
        // give and the press has no effect.
        if (image->state() == PVSystemState::Mounting ||
            image->state() == PVSystemState::MountingBackups) {
            PVLogging::info("Selected system [BLSparseBundle] is still mounting");
            return std::nullopt;
        }
        // Encrypted and without any system found inside is read as not yet unlocked. Once systems
        // were found, the same image goes on to its children like a plain one.
        if (image->encryptedBundle() && image->foundSystems() == 0) {
            // The entry stands for the image, which must be unlocked first.
            m_encryptedSystemOfEntry = image;
            return Dictionary{{"EncryptedSystem", Value(image->description())}};
        }
        const auto children = image->childSystems();
        // Only the first child is considered: if it is not a backup source, the result is none
        // even when a later child is one.
        if (!children.empty()) {
            const auto first =
                std::dynamic_pointer_cast<PVSystem_Client_BackloreBased>(children.front());
            return first ? firstEntryOf(*first) : std::nullopt;
        }
        PVLogging::error("Selected system [BLSparseBundle] has no child systems: {}",
                         image->description());
    }
    return std::nullopt;
}

// The check by kind

bool PVSelectSourceViewController::checkSystem(const std::shared_ptr<PVSystem_Client>& system) {
    PVLogging::info("Checking selected system:\n{}", describe(system));
    if (!system) {
        PVLogging::error("Current system is nil");
        return false;
    }
    // Asked before the kind, so an ineligible system is refused whatever its type, and the cases
    // below see only eligible ones.
    if (system->ineligible()) {
        PVLogging::error("Current system is ineligible");
        // A volume or a dated backup refused below the grid's source says its own reason.
        presentBadSystemAlertAndClear(false, system);
        return false;
    }
    // Mounting returns before the share is ready. When its state turns to Mounted,
    // handleStateChange opens the backups level, which is what the other branch does at once for a
    // share already mounted.
    auto mountOrOpen = [&](const std::shared_ptr<PVSystem_Client>& share) {
        if (!share->isMounted()) {
            PVLogging::info("Mounting selected system:\n{}", describe(share));
            share->pressedActionButton(frameOf(m_view));
        } else {
            highlightAndOpenBackups(share);
        }
    };
    switch (system->systemType()) {
    case PVSystemType::LocalVolume:
    case PVSystemType::ArchiveAndInstall:
    case PVSystemType::BackloreBackup:
        if (system->state() != PVSystemState::Mounted) {
            PVLogging::error("Current system is not mounted!");
            break;
        }
        // The server question comes first; if it is raised, its answer handler carries on and
        // signalSelection is not called here.
        if (shouldShowServerDeprecationAlertForSystem(*system))
            presentServerDeprecationAlertForSystem(system);
        else
            signalSelection(system);
        break;
    case PVSystemType::EncryptedLocalVolume:
        // A locked volume with no action on offer cannot be unlocked from here, so the press ends.
        // Otherwise the action starts the unlock, and handleStateChange signals the selection once
        // the volume is mounted.
        if (!system->availableAction())
            break;
        PVLogging::info("Current system is locked, will prompt for unlock.");
        system->pressedActionButton(frameOf(m_view));
        break;
    case PVSystemType::NetworkVolume:
    case PVSystemType::BackloreDisk:
        highlightAndOpenBackups(system);
        break;
    case PVSystemType::Vaultbox: {
        // A device with exactly one share skips the shares level and goes straight to that share.
        // With two shares, or none, the shares level opens instead.
        const auto children = system->childSystems();
        if (children.size() != 1) {
            setHighlightedSystem(system);
            setSelectShareSystem(system);
            break;
        }
        PVLogging::info("Current selected system has only 1 child - selecting that by default. "
                        "Checking selected system:\n{}",
                        describe(children.front()));
        mountOrOpen(children.front());
        break;
    }
    case PVSystemType::RemoteDiskShare:
    case PVSystemType::ManualMount:
        mountOrOpen(system);
        break;
    case PVSystemType::BackloreSparseBundle: {
        // A mounted image shows its volumes. A closed one needs a password if it is encrypted and
        // a plain mount if not; in both cases the level opens later, when the state change
        // arrives.
        const auto image = std::dynamic_pointer_cast<PVSystem_Client_BLSparseBundle>(system);
        if (system->isMounted()) {
            setSelectVolumeSystem(system);
            // An existing highlight stays, since the image may have been reached through a device
            // or share that is highlighted already.
            if (!highlightedSystem())
                setHighlightedSystem(system);
        } else if (image && image->encryptedBundle()) {
            authMountWindowController().showForSystem(image, alertWindow());
            didChange("selectActionAvailable");
        } else {
            system->mount();
        }
        break;
    }
    case PVSystemType::Ineligible:
    case PVSystemType::WindowsIneligible:
        presentBadSystemAlertAndClear(false, system);
        break;
    case PVSystemType::NetworkSource:
        // These questions are put before connecting, and the first that applies takes over:
        // server, then update, then beta programme. Their answer handlers call selectNetworkSystem
        // when the person goes on, because the source is not connected yet.
        if (shouldShowServerDeprecationAlertForSystem(*system))
            presentServerDeprecationAlertForSystem(system);
        else if (shouldUpdateToMatchSourceSystem(*system))
            presentNeedsUpdateAlertForSystem(system);
        else if (shouldEnrollCurrentSystemIntoBetaToMatchSourceProgram(
                     system->enrolledBetaProgram()))
            presentAlertForShouldEnrollIntoBetaProgramToProceedMigratingFromSource(system, false);
        else
            selectNetworkSystem(system);
        break;
    case PVSystemType::Windows:
        // A PC connects first. Its update and beta questions follow in proceedPastUpdateChecks,
        // once the connection is up and signalSelection runs.
        selectNetworkSystem(system);
        break;
    }
    return false;
}

void PVSelectSourceViewController::highlightAndOpenBackups(
    const std::shared_ptr<PVSystem_Client>& system) {
    setHighlightedSystem(system);
    setSelectBackupsSystem(system);
}

// Network sources and PCs

void PVSelectSourceViewController::selectNetworkSystem(
    const std::shared_ptr<PVSystem_Client>& system) {
    // Only a source that is not mounted, or whose last attempt failed, needs a connection. One
    // that is mounted already goes straight on to the selection.
    if (system->state() != PVSystemState::NotMounted &&
        system->state() != PVSystemState::MountFailed) {
        signalSelection(system);
        return;
    }
    // Mounting connects to the other computer and pairs, showing the code once the source knows
    // it. A PC's agent is connected the same way: the daemon pairs with it by the secret that it
    // holds for the agents, and no code is shown.
    const auto passcode = m_scannerClient->relaycastPasscode();
    // The passcode belongs to the source that answered over Relaycast, so only that source is
    // mounted with it; another source is mounted without credentials even if a passcode is at
    // hand.
    if (system == foundRelaycastResponse() && passcode)
        system->mountWithCredentials(*passcode);
    else
        system->mount();
    // Set once the mount was asked for. It is cleared when the source knows the passcode, or when
    // the state turns to Mounted or MountFailed.
    setFlag(m_waitingForNetworkSourceConnection, true, "waitingForNetworkSourceConnection");
    setHighlightedSystem(system);
}

void PVSelectSourceViewController::establishNetworkSourceConnectionStateForSystem(
    const std::shared_ptr<PVSystem_Client>& system) {
    if (!system || !isNetworkSourceOrPC(*system))
        return;
    const auto* network = dynamic_cast<const PVSystem_Client_Network*>(system.get());
    // The source must know the code while the mount is still running; before or after that there
    // is no code to wait for. A system that is not a PVSystem_Client_Network takes the other
    // branch.
    if (network && network->sourceKnowsPasscode() && system->state() == PVSystemState::Mounting) {
        PVLogging::info("Passcode has been communicated to the server, proceed to show the same "
                        "on client.");
        // Ends the wait for the connection although the mount itself is still going on.
        setFlag(m_waitingForNetworkSourceConnection, false, "waitingForNetworkSourceConnection");
    } else {
        PVLogging::info("Passcode has not yet been communicated to the server.");
    }
}

void PVSelectSourceViewController::systemScannerSystemChanged(
    const std::string& key, const std::shared_ptr<PVSystem_Client>& system) {
    // The grid and the open levels show the system as it is now.
    reloadSystems();
    if (system == selectShareSystem() || system == selectBackupsSystem() ||
        system == selectVolumeSystem() || system == selectSnapshotSystem()) {
        // Separate tests rather than a chain, because one system can be open at more than one
        // level, and each open level needs its new children.
        if (system == selectShareSystem())
            m_selectSharesArrayController.setContent(rowsOf(system->childSystems()));
        if (system == selectBackupsSystem()) {
            m_selectBackupsArrayController.setContent(rowsOf(system->childSystems()));
            reloadBackupsOutline();
        }
        if (system == selectVolumeSystem())
            m_selectVolumesArrayController.setContent(rowsOf(system->childSystems()));
        if (system == selectSnapshotSystem())
            m_selectSnapshotsArrayController.setContent(rowsOf(system->childSystems()));
    }
    if (key == "state") {
        // With the final source chosen, a late mount or failure must not raise an alert or choose
        // again. The member is weak, so this holds only while that system exists.
        if (finalSelectedSystem())
            return;
        // Told before and after the handling: the new state alone can change the answer, and the
        // handling moves flags and levels as well.
        didChange("selectActionAvailable");
        handleStateChange(system);
        didChange("selectActionAvailable");
    } else if (key == "sourceKnowsPasscode") {
        if (finalSelectedSystem())
            return;
        didChange("selectActionAvailable");
        // Looks at the grid's selected system rather than the one that changed, since the waiting
        // flag concerns the source the person picked.
        establishNetworkSourceConnectionStateForSystem(selectedSystem());
        didChange("selectActionAvailable");
        showTab();
    } else if (key == "networkState") {
        const auto highlighted = highlightedSystem();
        // The change may come from any system, but the flag follows the highlighted source: on
        // while its network state is 1, off for other values. With no network source or PC
        // highlighted it is left as it is.
        if (highlighted && isNetworkSourceOrPC(*highlighted)) {
            const auto* network = dynamic_cast<const PVSystem_Client_Network*>(highlighted.get());
            setFlag(m_waitingForBenchmarking, network && network->networkState() == 1,
                    "waitingForBenchmarking");
        }
    }
}

void PVSelectSourceViewController::handleStateChange(
    const std::shared_ptr<PVSystem_Client>& system) {
    // The changed system is matched against three roles in turn: the grid's selected system, the
    // selected row of the backups outline, and a child of the selected system. The first match
    // settles it, and a system in none of them is ignored.
    const auto selected = selectedSystem();
    const PVSystemState state = system->state();
    if (system == selected) {
        const PVSystemType kind = system->systemType();
        // These kinds are sources themselves, so being mounted leads to the selection. Others,
        // such as a share or a disk image, only contain backups, and being mounted opens their
        // backups level.
        const bool followsItsState =
            kind == PVSystemType::NetworkSource || kind == PVSystemType::Windows ||
            kind == PVSystemType::EncryptedLocalVolume || kind == PVSystemType::LocalVolume;
        if (!followsItsState) {
            if (state == PVSystemState::Mounted)
                highlightAndOpenBackups(system);
            else if (state == PVSystemState::MountFailed)
                askAgainForPasswordOf(system);
            return;
        }
        const bool network = isNetworkSourceOrPC(*system);
        switch (state) {
        case PVSystemState::Mounting:
            establishNetworkSourceConnectionStateForSystem(system);
            break;
        case PVSystemState::MountFailed:
            // The flags go first, so that the chooser no longer counts as waiting when the alert
            // comes up.
            if (network) {
                setFlag(m_waitingForNetworkSourceConnection, false,
                        "waitingForNetworkSourceConnection");
                setFlag(m_waitingForBenchmarking, false, "waitingForBenchmarking");
                // Without a highlight the person has already gone back to the grid, and the
                // failure passes without an alert. The highlight is dropped only after this test,
                // which depends on it.
                if (highlightedSystem())
                    presentConnectionFailureAlert();
            }
            setHighlightedSystem(nullptr);
            break;
        case PVSystemState::Mounted:
            if (network)
                setFlag(m_waitingForNetworkSourceConnection, false,
                        "waitingForNetworkSourceConnection");
            // Queued, so the selection starts after this change has been handled rather than in
            // the middle of it. The block holds the system strongly, so it is still there when the
            // block runs. A source that proves ineligible once mounted is only unhighlighted.
            if (!system->ineligible())
                Queue::main().async(weakly(this, [this, system] { signalSelection(system); }));
            else
                setHighlightedSystem(nullptr);
            break;
        case PVSystemState::NotMounted:
        case PVSystemState::MountingBackups:
            break;
        }
        return;
    }
    // An image picked inside the backups level: once open it shows its volumes, and after a failed
    // mount it asks for its password again.
    if (system == selectedBackupSystem()) {
        if (state == PVSystemState::Mounted)
            setSelectVolumeSystem(system);
        else if (state == PVSystemState::MountFailed)
            askAgainForPasswordOf(system);
        return;
    }
    // Covers a share of the selected device, such as the single one that checkSystem mounts by
    // itself. The device stays highlighted while the share's backups open, because the share is
    // not an item of its own in the selection.
    if (selected && state == PVSystemState::Mounted) {
        const auto children = selected->childSystems();
        if (std::ranges::find(children, system) != children.end()) {
            setHighlightedSystem(selected);
            setSelectBackupsSystem(system);
        }
    }
}

void PVSelectSourceViewController::askAgainForPasswordOf(
    const std::shared_ptr<PVSystem_Client>& system) {
    const auto image = std::dynamic_pointer_cast<PVSystem_Client_BLSparseBundle>(system);
    // Plain images and other kinds have no password to ask for. A sheet that is already up is left
    // alone, so a repeated failure does not open it a second time.
    if (!image || !image->encryptedBundle() || authMountWindowController().isShown())
        return;
    PVLogging::info("Backup disk image did not open, will prompt for password again");
    authMountWindowController().showForSystem(image, alertWindow());
}

// The last checks and the final selection

void PVSelectSourceViewController::signalSelection(const std::shared_ptr<PVSystem_Client>& system) {
    // A network source was asked about updates and beta programmes in checkSystem, before it was
    // connected, so it is not asked again here.
    if (system->systemType() == PVSystemType::NetworkSource) {
        signalSelectionImmediate(system);
        return;
    }
    proceedPastUpdateChecks(system);
}

void PVSelectSourceViewController::proceedPastUpdateChecks(
    const std::shared_ptr<PVSystem_Client>& system) {
    // The update question comes before the beta one, as for network sources; its answer handler
    // asks about the beta programme itself if the person goes on.
    if (shouldUpdateToMatchSourceSystem(*system))
        presentNeedsUpdateAlertForSystem(system);
    else if (shouldEnrollCurrentSystemIntoBetaToMatchSourceProgram(system->enrolledBetaProgram()))
        presentAlertForShouldEnrollIntoBetaProgramToProceedMigratingFromSource(system, false);
    else
        signalSelectionImmediate(system);
}

void PVSelectSourceViewController::signalSelectionImmediate(
    const std::shared_ptr<PVSystem_Client>& system) {
    // Stored before the flag and the announcement, so that observers who ask for the final system
    // already find it.
    m_finalSelectedSystem = system;
    setFlag(m_settingUpCustomize, true, "settingUpCustomize");
    didChange("finalSelectedSystem");
    // Read here rather than in the background block, which then needs only the identifier and the
    // scanner client, not the system or the chooser.
    const PVSystemID identifier = system->primaryIdentifier();
    // A system already marked as final is not reported to the daemon a second time.
    if (!system->isFinalSelectedSystem()) {
        PVLogging::info("Inform daemon scanner of the final selection: {}",
                        identifier ? identifier->description() : std::string("(null)"));
        Queue::global().async([scanner = m_scannerClient, identifier] {
            scanner->setFinalSelectionForSystemWithPrimaryIdentifier(identifier);
        });
    }
    m_shouldShowPreparingSource = true;
    // Told last, when the final system and the flags are in place for whatever the delegate reads
    // from the chooser.
    if (const auto delegate = m_delegate.lock())
        delegate->userMadeFinalMigrationSourceSelection(system);
}

// A server on the source

bool PVSelectSourceViewController::shouldShowServerDeprecationAlertForSystem(
    PVSystem_Client& system) {
    // Starts as true, so an exception below leaves the source counted as having no server and
    // raises no alert.
    bool clientInstall = true;
    try {
        clientInstall = system.isClientInstall();
    } catch (const std::exception& error) {
        // A source whose server software cannot be told is taken as a plain one.
        PVLogging::error("Cannot tell whether {} has a server installed: {}", system.displayName(),
                         error.what());
    }
    // Over the network the alert is limited to versions strictly between 10.12 and 10.14: 10.13.6
    // with a server qualifies, 10.14 does not, and neither does a source of unknown version. Other
    // sources need only have a server installed.
    if (dynamic_cast<PVSystem_Client_Network*>(&system)) {
        const auto version = system.productVersion();
        return version && text::compareNumerically(*version, "10.14") < 0 &&
               text::compareNumerically(*version, "10.12") > 0 && !clientInstall;
    }
    return !clientInstall;
}

void PVSelectSourceViewController::presentServerDeprecationAlertForSystem(
    const std::shared_ptr<PVSystem_Client>& system) {
    PVLogging::info("Presenting Alert: Source has a Server installed.");
    // Escape stands for the second button, and the handler treats any answer but the first as
    // going back.
    showAlert(localized("SELECT_SOURCE_WARNING_DRALOS_SERVER_DEPRECATION_MESSAGE"),
              localized("SELECT_SOURCE_WARNING_DRALOS_SERVER_DEPRECATION_INFO"),
              {localized("SELECT_SOURCE_WARNING_DRALOS_SERVER_DEPRECATION_OK_BUTTON"),
               localized("SELECT_SOURCE_WARNING_DRALOS_SERVER_DEPRECATION_CANCEL_BUTTON")},
              PVAlert::firstButton + 1, weakly(this, [this, system](int answer) {
                  if (answer != PVAlert::firstButton) {
                      resetForNewSelection(true);
                      return;
                  }
                  // A network source still has to be connected. Other kinds reach this alert only
                  // when mounted, so they can be selected at once.
                  if (system->systemType() == PVSystemType::NetworkSource)
                      selectNetworkSystem(system);
                  else
                      signalSelectionImmediate(system);
              }));
}

// This computer's version

bool PVSelectSourceViewController::shouldUpdateToMatchSourceSystem(const PVSystem_Client& system) {
    const auto current = m_scannerClient->currentSystemIfKnown();
    // While this computer's own system is not known yet, its version is missing and the answer is
    // no.
    return shouldUpdateToMatchProductVersion(system.productVersion(),
                                             current ? current->productVersion() : std::nullopt);
}

bool PVSelectSourceViewController::shouldUpdateToMatchProductVersion(
    const std::optional<std::string>& source, const std::optional<std::string>& current) {
    PVLogging::info("targetProductVersion: {}", current.value_or("(null)"));
    PVLogging::info("sourceProductVersion: {}", source.value_or("(null)"));
    // With either version unknown there is nothing to compare, and no update is asked for.
    if (!source || !current)
        return false;
    const SplitVersion target = split(*current);
    const SplitVersion from = split(*source);
    // From 11 on, the first part must match and the second decides: target 13.2 and source 13.4
    // need an update, source 14.1 does not. The third part is ignored, so 13.4.1 against 13.4
    // needs none.
    if (target.major > 10)
        return target.major == from.major && from.minor > target.minor;
    // Up to 10, the first two parts name the release and the third decides: source 10.15.7 against
    // target 10.15.4 needs an update, while 10.15.7 against 10.14.6 does not.
    return text::compareNumerically(from.twoParts, target.twoParts) == 0 &&
           from.patch > target.patch;
}

std::string PVSelectSourceViewController::oneDecimalVersion(const std::string& version) {
    std::vector<std::string> parts;
    for (const auto part : std::views::split(version, '.'))
        parts.emplace_back(part.begin(), part.end());
    // "10.15.7" gives "10.15"; with fewer than three parts, as in "10.15" or "13", the text is
    // returned unchanged.
    return parts.size() >= 3 ? fmt::format("{}.{}", parts[0], parts[1]) : version;
}

void PVSelectSourceViewController::presentNeedsUpdateAlertForSystem(
    const std::shared_ptr<PVSystem_Client>& system) {
    PVLogging::info("Presenting Alert: Target needs an update");
    const auto version = system->productVersion();
    // The buttons count from firstButton in the order listed: update, cancel, skip. Escape is
    // given the cancel button, and the handler's last branch takes that answer.
    showAlert(localized("SELECT_SOURCE_UPDATE_NEEDED_DIALOG_TITLE"),
              version ? localized("SELECT_SOURCE_UPDATE_NEEDED_DIALOG_FORMAT_MESSAGE", *version)
                      : localized("SELECT_SOURCE_UPDATE_NEEDED_DIALOG_MESSAGE_UNKNOWN_SYSTEM"),
              {localized("SELECT_SOURCE_UPDATE_NEEDED_DIALOG_OK_BUTTON"),
               localized("SELECT_SOURCE_UPDATE_NEEDED_DIALOG_CANCEL_BUTTON"),
               localized("SELECT_SOURCE_UPDATE_NEEDED_DIALOG_SKIP_BUTTON")},
              PVAlert::firstButton + 1, weakly(this, [this, system](int answer) {
                  // Asked only on the ways that go on: the question tells the analytics why
                  // no enrolment is needed.
                  const auto enrol = [&] {
                      return shouldEnrollCurrentSystemIntoBetaToMatchSourceProgram(
                          system->enrolledBetaProgram());
                  };
                  if (answer == PVAlert::firstButton) {
                      PVLogging::info("Dismissed Alert [Update]: Target will try to update. "
                                      "Proceed.");
                      // On the way to an update the enrolment is compulsory: refusing it leads
                      // back to choosing, and agreeing starts the update. No source is selected on
                      // this path.
                      if (enrol())
                          presentAlertForShouldEnrollIntoBetaProgramToProceedMigratingFromSource(
                              system, true);
                      else if (updateSystemHandler)
                          updateSystemHandler();
                  } else if (answer == PVAlert::firstButton + 2) {
                      PVLogging::info("Dismissed Alert [Skip]: Target won't be updated. "
                                      "Proceed.");
                      // Without the update the enrolment is only offered, and the migration goes
                      // on whatever the answer. With nothing to offer, a network source is
                      // connected and another kind is selected at once.
                      if (enrol())
                          presentAlertForShouldEnrollIntoBetaProgramToProceedMigratingFromSource(
                              system, false);
                      else if (system->systemType() == PVSystemType::NetworkSource)
                          selectNetworkSystem(system);
                      else
                          signalSelectionImmediate(system);
                  } else {
                      PVLogging::info("Dismissed Alert [Cancel selected source]: Target won't "
                                      "be updated. Back to Source Selection.");
                      resetForNewSelection(true);
                  }
              }));
}

// Beta programmes

bool PVSelectSourceViewController::shouldEnrollCurrentSystemIntoBetaToMatchSourceProgram(
    std::int64_t program) const {
    return betaEnrollmentController().shouldEnrollCurrentSystemIntoBetaToMatchSourceProgram(
        program);
}

PVBetaEnrollmentController& PVSelectSourceViewController::betaEnrollmentController() const {
    if (!m_betaEnrollmentController)
        m_betaEnrollmentController = std::make_unique<PVBetaEnrollmentController>();
    return *m_betaEnrollmentController;
}

void PVSelectSourceViewController::
    presentAlertForShouldEnrollIntoBetaProgramToProceedMigratingFromSource(
        const std::shared_ptr<PVSystem_Client>& system, bool isCompulsory) {
    betaEnrollmentController().showSheet(
        alertWindow(), system->displayName(), system->enrolledBetaProgram(), isCompulsory,
        weakly(this, [this, system, isCompulsory](bool agreed) {
            // When the enrolment is optional the answer is not looked at: agreeing and declining
            // both go on with the source.
            if (!isCompulsory) {
                PVLogging::info("Alert [Beta Program enrollment]: Dismissed - Proceed.");
                if (system->systemType() == PVSystemType::NetworkSource)
                    selectNetworkSystem(system);
                else
                    signalSelectionImmediate(system);
            } else if (agreed) {
                PVLogging::info(
                    "Alert [Beta Program enrollment]: Dismissed - Proceed to inline SU.");
                // The system update takes over from here, and the source is not selected.
                if (updateSystemHandler)
                    updateSystemHandler();
            } else {
                PVLogging::info("Alert [Beta Program enrollment]: Dismissed - Cannot proceed to "
                                "inline SU, back at Source selection.");
                resetForNewSelection(true);
            }
        }));
}

// Alerts of the choice

void PVSelectSourceViewController::presentBadSystemAlertAndClear(
    bool clear, const std::shared_ptr<PVSystem_Client>& system) {
    const auto refused = system ? system : selectedSystem();
    // With no system given and none selected, the alert still appears, but without a reason.
    showAlert(localized("INELIGIBLE_DIALOG_MESSAGE"),
              refused ? ineligibilityReasonOf(*refused) : std::string(),
              {localized("INELIGIBLE_DIALOG_OK_BUTTON")}, PVAlert::firstButton,
              weakly(this, [this, clear](int) {
                  if (clear)
                      m_systemItems.setSelectionIndex(std::nullopt);
              }));
}

void PVSelectSourceViewController::presentConnectionFailureAlert() {
    // The name and state are read while the system is still selected. The selection is emptied
    // only when the alert is answered, so the grid keeps showing the failed source behind it.
    const auto selected = selectedSystem();
    showAlert(localized("SELECT_SOURCE_CONNECT_FAILED_DIALOG_MESSAGE",
                        selected ? selected->displayName() : std::string()),
              selected ? localized(selected->displayState().value_or("")) : std::string(),
              {localized("SELECT_SOURCE_CONNECT_FAILED_DIALOG_OK_BUTTON")}, PVAlert::firstButton,
              weakly(this, [this](int) { m_systemItems.setSelectionIndex(std::nullopt); }));
}

} // namespace portavo
