/*
 * Runs the source chooser: a grid of systems, then tables with the shares, backups, volumes or
 * snapshots of a chosen one. The scanner client feeds the grid, and each level property fills one
 * table with its system's children. Setters store the new value and call didChange, which
 * announces the key and the derived keys listed in dependents(), and redraws the tab or the
 * status. The derived properties are computed on each read, so the stored value must be in place
 * before its key is announced.
 */
#include "assistant/source/PVSelectSourceViewController.h"

#include "assistant/PVAssistantText.h"
#include "assistant/source/PVSelectSourceDetailTableDelegate.h"
#include "assistant/source/PVSystemPickerView.h"
#include "networking/PVNWirelessController.h"
#include "platform/base/queues/Queue.h"
#include "platform/base/queues/Weakly.h"
#include "service/client/PVSystemScanner_Client.h"
#include "service/client/PVSystem_Client.h"
#include "service/client/systems/PVSystem_Client_Network.h"
#include "utils/PVLogging.h"

#include <QApplication>
#include <QListWidget>
#include <QStyle>

#include <map>

namespace portavo {
namespace {

using Tab = PVSelectSourceDetailTab;

// False for null, so a highlighted system that has gone can be passed unchecked.
bool isNetworkSourceOrPC(const std::shared_ptr<PVSystem_Client>& system) {
    return system && (system->systemType() == PVSystemType::NetworkSource ||
                      system->systemType() == PVSystemType::Windows);
}

/// The derived properties that change with a property.
const std::map<std::string_view, std::vector<std::string_view>, std::less<>>& dependents() {
    // Followed recursively by didChange, so a key lists only its direct dependents: migrateMode
    // names detailViewTabIndex and through it reaches headingText, otherActionAvailable and
    // selectActionAvailable. It must stay free of cycles, or the recursion would not end.
    static const std::map<std::string_view, std::vector<std::string_view>, std::less<>> table = {
        {"settingUpCustomize", {"shouldShowStatus", "statusText", "selectActionAvailable"}},
        {"waitingForNetworkSourceConnection",
         {"shouldShowStatus", "statusText", "detailViewTabIndex"}},
        {"waitingForBenchmarking", {"shouldShowStatus", "statusText"}},
        {"highlightedSystem", {"shouldShowStatus", "statusText", "detailViewTabIndex"}},
        {"atLeastOneSource", {"shouldShowStatus"}},
        {"finalSelectedSystem", {"statusText"}},
        {"migrateMode", {"detailViewTabIndex"}},
        {"selectBackupsSystem", {"detailViewTabIndex"}},
        {"selectVolumeSystem", {"detailViewTabIndex"}},
        {"selectShareSystem", {"detailViewTabIndex"}},
        {"selectSnapshotSystem", {"detailViewTabIndex"}},
        {"detailViewTabIndex", {"headingText", "otherActionAvailable", "selectActionAvailable"}},
        {"currentWirelessNetworkName", {"shouldShowWirelessNetworkName"}},
    };
    return table;
}

/// A system's children as rows of a table.
std::vector<PVSourceRowObject> childRows(const std::shared_ptr<PVSystem_Client>& system) {
    return system ? rowsOf(system->childSystems()) : std::vector<PVSourceRowObject>{};
}

} // namespace

// Life

std::shared_ptr<PVSelectSourceViewController> PVSelectSourceViewController::create() {
    // Two steps, because init uses shared_from_this and weak_from_this, which need a shared_ptr
    // that already owns the object; the constructor could not call them.
    auto chooser = std::shared_ptr<PVSelectSourceViewController>(new PVSelectSourceViewController);
    chooser->init();
    chooser->awakeFromLayout();
    return chooser;
}

PVSelectSourceViewController::PVSelectSourceViewController()
    : PVViewController("SelectSourceView") {}

void PVSelectSourceViewController::init() {
    buildView();
    m_scannerClient = PVSystemScanner_Client::sharedScannerClient();
    m_scannerClient->addScannerClient(weak_from_this());
    m_scannerClient->addNewSystemChangesListener(
        std::static_pointer_cast<PVSystemScannerClientChangesProtocol>(shared_from_this()));
    m_scannerClient->automaticallyAdvertiseRelaycast.set(true);
    m_requestedClientScannerState.set(0);
    // The controller may change them on any thread; the view takes them on the main queue.
    const auto& wireless = PVNWirelessController::sharedController();
    // Both the observer and the queued block are wrapped in weakly, since the chooser may go away
    // between the two.
    m_observations.push_back(
        wireless.currentWirelessSSID().observeNow(weakly(this, [this](const std::string& ssid) {
            Queue::main().async(
                weakly(this, [this, ssid] { setCurrentWirelessNetworkName(ssid); }));
        })));
    m_observations.push_back(
        wireless.currentWirelessBSSID().observeNow(weakly(this, [this](const std::string& bssid) {
            Queue::main().async(weakly(this, [this, bssid] {
                // Stored without an announcement: no derived property in dependents() builds on
                // it.
                m_currentWirelessBSSName = bssid.empty() ? std::nullopt : std::optional(bssid);
            }));
        })));
}

void PVSelectSourceViewController::setCurrentWirelessNetworkName(const std::string& name) {
    m_currentWirelessNetworkName = name.empty() ? std::nullopt : std::optional(name);
    didChange("currentWirelessNetworkName");
}

void PVSelectSourceViewController::awakeFromLayout() {
    // True marks the grid, whose selection can also raise the alert for an ineligible system. The
    // four level tables below pass false and only refresh whether a selection can be taken.
    m_observations.push_back(m_systemItems.selectionIndexesChanged.observe(
        weakly(this, [this] { selectionIndexesChanged(true); })));
    m_observations.push_back(m_systemItems.arrangedObjectsChanged.observe(
        weakly(this, [this] { didChange("atLeastOneSource"); })));
    for (PVArrayController* controller :
         {&m_selectBackupsArrayController, &m_selectVolumesArrayController,
          &m_selectSharesArrayController, &m_selectSnapshotsArrayController})
        m_observations.push_back(controller->selectionIndexesChanged.observe(
            weakly(this, [this] { selectionIndexesChanged(false); })));
    m_observations.push_back(m_backupsTreeSelectionChanged.observe(
        weakly(this, [this] { didChange("selectActionAvailable"); })));
    m_authMountWindowController = std::make_unique<PVAuthenticatedMountWindowController>();
    buildHighlightingView();
    // The grid follows the scanner client's sorted and filtered list.
    m_observations.push_back(
        m_scannerClient->observeAllSystems(weakly(this, [this] { reloadSystems(); })));
    // Brings in the list, the tab and the status as they stand now, without waiting for a first
    // change.
    reloadSystems();
    showTab();
    showStatus();
}

PVSelectSourceViewController::~PVSelectSourceViewController() {
    // Observations end first, so no callback reaches a half-destroyed chooser. The delegates go
    // before the view, while their tables still exist, so that each can detach its row views.
    m_observations.clear();
    if (m_scannerClient) {
        m_scannerClient->removeScannerClient(this);
        // The scanner holds its listeners weakly: this one has already gone from its list.
    }
    m_sharesDelegate.reset();
    m_volumesDelegate.reset();
    m_snapshotsDelegate.reset();
    delete m_view.data();
}

void PVSelectSourceViewController::reloadSystems() {
    auto rows = rowsOf(m_scannerClient->displaySystems());
    const auto& shown = m_systemItems.arrangedObjects();
    // Most changes leave the list as it was: the items then only take the new names and icons.
    if (std::ranges::equal(rows, shown, isSameObject)) {
        if (m_systemPickerView)
            m_systemPickerView->refreshItems();
        return;
    }
    // Reached when a system came, went or moved. The comparison above minds length and order, so
    // A, B against B, A also replaces the content.
    m_systemItems.setContent(std::move(rows));
}

// Properties and their announcements

Observation PVSelectSourceViewController::observe(std::string key,
                                                  std::function<void()> observer) const {
    // One signal carries all keys and each observer picks out its own. Watching a derived key is
    // enough, as didChange announces it whenever something it depends on changes.
    return m_changed.observe(
        [key = std::move(key), observer = std::move(observer)](const std::string& changed) {
            if (changed == key)
                observer();
        });
}

// Works depth first and redraws after the dependents. Changing highlightedSystem makes seven
// announcements: itself, shouldShowStatus, statusText, detailViewTabIndex and the three keys
// beneath that; showStatus runs twice on the way, showTab once.
void PVSelectSourceViewController::didChange(std::string_view key) {
    m_changed.announce(std::string(key));
    const auto found = dependents().find(key);
    if (found != dependents().end())
        for (const std::string_view dependent : found->second)
            didChange(dependent);
    if (key == "detailViewTabIndex")
        showTab();
    if (key == "statusText" || key == "shouldShowStatus" || key == "shouldShowWirelessNetworkName")
        showStatus();
}

// Does not compare with the old value: setting a flag to what it already was still announces it
// and its dependents.
void PVSelectSourceViewController::setFlag(bool& field, bool value, std::string_view key) {
    field = value;
    didChange(key);
}

void PVSelectSourceViewController::setLevel(std::weak_ptr<PVSystem_Client>& field,
                                            const std::shared_ptr<PVSystem_Client>& system,
                                            std::string_view key) {
    // Kept weakly, so an open level does not keep its system alive.
    field = system;
    // Only the table of this level changes: the selections of the others stay.
    if (key == "selectShareSystem")
        m_selectSharesArrayController.setContent(childRows(system));
    else if (key == "selectBackupsSystem")
        m_selectBackupsArrayController.setContent(childRows(system));
    else if (key == "selectVolumeSystem")
        m_selectVolumesArrayController.setContent(childRows(system));
    else if (key == "selectSnapshotSystem")
        m_selectSnapshotsArrayController.setContent(childRows(system));
    if (key == "selectBackupsSystem")
        reloadBackupsOutline();
    // Announced last, because showing the tab asks detailViewTabIndex, which measures the rows of
    // the Shares and Volumes tables. The new rows must be there by then.
    didChange(key);
}

void PVSelectSourceViewController::setMigrateMode(PVMigrateMode mode) {
    // The mode acts twice: through the filter it decides which systems the grid lists, and in
    // detailViewTabIndex it chooses between WindowsGrid and GenericGrid when no level is open.
    m_migrateMode = mode;
    m_scannerClient->setDisplaySystemsFilter(
        mode == PVMigrateMode::FromWindows
            ? PVSystemScanner_Client::windowsSystemsOnlyPredicate()
            : PVSystemScanner_Client::nonWindowsSystemsOnlyPredicate());
    didChange("migrateMode");
}

void PVSelectSourceViewController::setHighlightedSystem(
    const std::shared_ptr<PVSystem_Client>& system) {
    // Locked before the field is overwritten, as the old system could not be reached afterwards.
    // The key is announced before highlightedSystemChanged runs, so the tab and the status already
    // match the new system when its highlighting starts. Open levels are left as they are.
    const auto previous = m_highlightedSystem.lock();
    m_highlightedSystem = system;
    didChange("highlightedSystem");
    highlightedSystemChanged(previous);
}

void PVSelectSourceViewController::setSelectShareSystem(
    const std::shared_ptr<PVSystem_Client>& system) {
    setLevel(m_selectShareSystem, system, "selectShareSystem");
}

void PVSelectSourceViewController::setSelectBackupsSystem(
    const std::shared_ptr<PVSystem_Client>& system) {
    setLevel(m_selectBackupsSystem, system, "selectBackupsSystem");
}

void PVSelectSourceViewController::setSelectVolumeSystem(
    const std::shared_ptr<PVSystem_Client>& system) {
    setLevel(m_selectVolumeSystem, system, "selectVolumeSystem");
}

void PVSelectSourceViewController::setSelectSnapshotSystem(
    const std::shared_ptr<PVSystem_Client>& system) {
    setLevel(m_selectSnapshotSystem, system, "selectSnapshotSystem");
}

// For use after the level fields were reset directly, bypassing setLevel, which would have
// refreshed the tables. A null level gives an empty table. Announcing the keys is left to the
// caller.
void PVSelectSourceViewController::reloadLevels() {
    // Each table shows the children of its level's system.
    m_selectSharesArrayController.setContent(childRows(selectShareSystem()));
    m_selectBackupsArrayController.setContent(childRows(selectBackupsSystem()));
    m_selectVolumesArrayController.setContent(childRows(selectVolumeSystem()));
    m_selectSnapshotsArrayController.setContent(childRows(selectSnapshotSystem()));
    reloadBackupsOutline();
}

// Derived

bool PVSelectSourceViewController::atLeastOneSource() const {
    return !m_systemItems.arrangedObjects().empty();
}

// The two busy flags win over everything else. After them, a highlighted network system shows the
// status only while benchmarking. With nothing highlighted it shows even over an empty grid, and
// with a local system highlighted only if the grid has an entry.
bool PVSelectSourceViewController::shouldShowStatus() const {
    if (m_settingUpCustomize || m_waitingForNetworkSourceConnection)
        return true;
    const auto highlighted = highlightedSystem();
    if (highlighted && highlighted->isNetworkSystem())
        return m_waitingForBenchmarking;
    return !highlighted || atLeastOneSource();
}

std::string PVSelectSourceViewController::statusText() const {
    if (m_settingUpCustomize || m_waitingForNetworkSourceConnection) {
        // While a connection is awaited the name comes from the highlighted system, otherwise from
        // the finally selected one; with both flags set the connection decides. A system that has
        // gone leaves the name empty.
        const auto system =
            m_waitingForNetworkSourceConnection ? highlightedSystem() : finalSelectedSystem();
        return localized("SELECT_SOURCE_SETTING_UP_SELECTION",
                         system ? system->displayName() : std::string());
    }
    if (m_waitingForBenchmarking) {
        const auto system = highlightedSystem();
        return localized("SELECT_SOURCE_NETWORK_BENCHMARKING",
                         system ? system->displayName() : std::string());
    }
    return localized("SELECT_SOURCE_LOOKING_FOR_ADDITIONAL_SOURCES");
}

// The first match wins, so with a shares and a backups level both open, Backups shows, and closing
// it brings Shares back. This is more than a getter: for Shares and Volumes it also refits the
// table's width, which is why it is not const and why those tables need their rows beforehand.
PVSelectSourceDetailTab PVSelectSourceViewController::detailViewTabIndex() {
    const auto highlighted = highlightedSystem();
    if (isNetworkSourceOrPC(highlighted)) {
        // Two answers come before the levels: relaycastHint keeps the grid, and a source that
        // knows its passcode shows that tab until the connection is awaited. If the cast fails, as
        // it does for a system of another class, the levels decide.
        const auto* network = dynamic_cast<const PVSystem_Client_Network*>(highlighted.get());
        if (network && network->relaycastHint())
            return Tab::GenericGrid;
        if (network && network->sourceKnowsPasscode() && !m_waitingForNetworkSourceConnection)
            return Tab::Passcode;
    }
    if (selectSnapshotSystem())
        return Tab::Snapshots;
    if (selectVolumeSystem()) {
        recalculateDetailTableViewWidthForTab(Tab::Volumes);
        return Tab::Volumes;
    }
    if (selectBackupsSystem()) {
        recalculateDetailTableViewWidthForTab(Tab::Backups);
        return Tab::Backups;
    }
    if (selectShareSystem()) {
        recalculateDetailTableViewWidthForTab(Tab::Shares);
        return Tab::Shares;
    }
    if (m_migrateMode == PVMigrateMode::FromWindows)
        return Tab::WindowsGrid;
    // No mirror here brings a mounting view of its own: an encrypted volume is unlocked in the
    // platform's own window (PVSystem_Client::pressedActionButton), so tab 6 stays unused.
    return Tab::GenericGrid;
}

std::string PVSelectSourceViewController::headingText() {
    switch (detailViewTabIndex()) {
    case Tab::WindowsGrid:
        return localized("SELECT_SOURCE_WINDOWS_HEADER");
    case Tab::Shares:
        return localized("SELECT_SOURCE_SHARE_HEADER");
    case Tab::Backups:
        return localized("SELECT_SOURCE_BACKUP_HEADER");
    case Tab::Volumes:
        return localized("SELECT_SOURCE_VOLUME_HEADER");
    // The tab can belong to either kind of source, so the heading follows the highlighted system's
    // type and not the migrate mode.
    case Tab::Passcode: {
        const auto highlighted = highlightedSystem();
        return localized(highlighted && highlighted->systemType() == PVSystemType::Windows
                             ? "SELECT_SOURCE_WINDOWS_HEADER"
                             : "SELECT_SOURCE_GENERIC_HEADER");
    }
    case Tab::Snapshots:
        return localized("SELECT_SOURCE_SNAPSHOT_HEADER");
    case Tab::GenericGrid:
    case Tab::MountingView:
        break;
    }
    return localized("SELECT_SOURCE_GENERIC_HEADER");
}

bool PVSelectSourceViewController::otherActionAvailable() {
    return detailViewTabIndex() == Tab::GenericGrid;
}

bool PVSelectSourceViewController::selectActionAvailable() {
    // Read once and kept, as each call may also resize a table.
    const Tab tab = detailViewTabIndex();
    const bool gridTab = tab == Tab::GenericGrid || tab == Tab::WindowsGrid;
    // This concerns the grid, not the table on show: on the Shares tab, too, the grid must still
    // hold its selection, or the test below refuses before any share is looked at.
    const bool nothingSelected = !m_systemItems.selectionIndex();
    // With only one source listed, Continue takes it.
    if (m_systemItems.arrangedObjects().size() == 1 && nothingSelected && gridTab)
        return true;
    if (nothingSelected || m_settingUpCustomize)
        return false;
    switch (tab) {
    case Tab::GenericGrid:
    case Tab::WindowsGrid: {
        const auto highlighted = highlightedSystem();
        if (!isNetworkSourceOrPC(highlighted))
            return true;
        const auto* network = dynamic_cast<const PVSystem_Client_Network*>(highlighted.get());
        // Refuses only a source whose connection is awaited and whose passcode is unknown. Waiting
        // with a known passcode gives true, and so does not waiting at all.
        return !(m_waitingForNetworkSourceConnection &&
                 !(network && network->sourceKnowsPasscode()));
    }
    case Tab::Shares:
        return selectedShareSystem() != nullptr;
    case Tab::Backups: {
        // A selection in the backups tree takes precedence over the table's, and counts only if it
        // leads to a dated backup.
        if (m_backupsTreeSelection)
            return getUserSelectedDatedBackupInfo().has_value();
        const auto backup = selectedBackupSystem();
        if (!backup)
            return false;
        // Mounting and failed backups are refused, and one not yet mounted is accepted. A mounted
        // one needs something beneath it to go on to, except a BackloreBackup, which is accepted
        // even without children.
        switch (backup->state()) {
        case PVSystemState::Mounting:
        case PVSystemState::MountingBackups:
        case PVSystemState::MountFailed:
            return false;
        case PVSystemState::Mounted:
            return !backup->childSystems().empty() ||
                   backup->systemType() == PVSystemType::BackloreBackup;
        case PVSystemState::NotMounted:
            break;
        }
        return true;
    }
    case Tab::Volumes: {
        const auto volume = selectedVolumeSystem();
        // Only mounting in progress holds a volume back, so a volume in any other state can be
        // taken.
        return volume && volume->state() != PVSystemState::MountingBackups &&
               volume->state() != PVSystemState::Mounting;
    }
    case Tab::Passcode:
    case Tab::MountingView:
        return false;
    case Tab::Snapshots: {
        // The states tested are those of the system whose snapshots are listed, not of the
        // selected snapshot itself.
        const auto level = selectSnapshotSystem();
        return selectedSnapshot() && level && level->state() != PVSystemState::Mounting &&
               level->state() != PVSystemState::MountFailed;
    }
    }
    // Each case above returns, so this serves only a value outside the enumeration.
    return true;
}

bool PVSelectSourceViewController::shouldShowWirelessNetworkName() const {
    return m_currentWirelessNetworkName && !m_currentWirelessNetworkName->empty();
}

// Selections

std::optional<PVSourceRowObject> PVSelectSourceViewController::selectedObjectFromArrayController(
    const PVArrayController& controller) {
    return controller.selectedObject();
}

namespace {

// Null covers two cases alike: nothing is selected, or the selected row has no system behind it.
std::shared_ptr<PVSystem_Client> selectedSystemOf(const PVArrayController& controller) {
    const auto selected = controller.selectedObject();
    return selected ? systemOf(*selected) : nullptr;
}

} // namespace

std::shared_ptr<PVSystem_Client> PVSelectSourceViewController::selectedSystem() const {
    return selectedSystemOf(m_systemItems);
}

std::shared_ptr<PVSystem_Client> PVSelectSourceViewController::selectedBackupSystem() const {
    return selectedSystemOf(m_selectBackupsArrayController);
}

std::shared_ptr<PVSystem_Client> PVSelectSourceViewController::selectedVolumeSystem() const {
    return selectedSystemOf(m_selectVolumesArrayController);
}

std::shared_ptr<PVSystem_Client> PVSelectSourceViewController::selectedShareSystem() const {
    return selectedSystemOf(m_selectSharesArrayController);
}

std::shared_ptr<PVSystem_Client> PVSelectSourceViewController::selectedSnapshot() const {
    return selectedSystemOf(m_selectSnapshotsArrayController);
}

std::optional<PVSourceRowObject> PVSelectSourceViewController::selectedBackupsTreeObject() const {
    return m_backupsTreeSelection;
}

// What the person does

void PVSelectSourceViewController::resetForNewSelection(bool clearSelection) {
    // Without clearSelection only the progress flags and the final choice are dropped; the
    // highlight, the grid's selection and the open levels stay.
    if (clearSelection) {
        setHighlightedSystem(nullptr);
        m_systemItems.setSelectionIndex(std::nullopt);
        m_systemItems.setFilterPredicate(nullptr);
        // Reset directly and not through the setters, so that the announcements below find all
        // four empty. Clearing the volumes level by its setter while a backups level was open
        // would first switch the tab to Backups.
        m_selectBackupsSystem.reset();
        m_selectVolumeSystem.reset();
        m_selectShareSystem.reset();
        m_selectSnapshotSystem.reset();
        reloadLevels();
        for (const std::string_view key : {"selectBackupsSystem", "selectVolumeSystem",
                                           "selectShareSystem", "selectSnapshotSystem"})
            didChange(key);
    }
    m_shouldShowPreparingSource = false;
    setFlag(m_settingUpCustomize, false, "settingUpCustomize");
    setFlag(m_waitingForNetworkSourceConnection, false, "waitingForNetworkSourceConnection");
    m_finalSelectedSystem.reset();
    didChange("finalSelectedSystem");
}

// Undoes one step per press and returns false for it; true means that no level was open and
// nothing highlighted. From volumes over backups over shares, the first press returns to the
// backups, the second to the shares, the third closes the shares and clears the highlight, and a
// fourth returns true.
bool PVSelectSourceViewController::pressedBackButton() {
    PVLogging::info("Action: back button pressed");
    if (selectVolumeSystem()) {
        // A volumes level can stand on a backups level or directly on the grid. With no backups
        // beneath, the grid is what comes next, so the highlight has to go too.
        const bool backupsBeneath = selectBackupsSystem() != nullptr;
        setSelectVolumeSystem(nullptr);
        if (!backupsBeneath)
            setHighlightedSystem(nullptr);
        return false;
    }
    // Closing the snapshots leaves the highlight alone, whatever lies beneath.
    if (selectSnapshotSystem()) {
        setSelectSnapshotSystem(nullptr);
        return false;
    }
    if (selectBackupsSystem()) {
        const bool sharesBeneath = selectShareSystem() != nullptr;
        setSelectBackupsSystem(nullptr);
        if (!sharesBeneath)
            setHighlightedSystem(nullptr);
        return false;
    }
    // Shares are the outermost level, with only the grid behind them, so the highlight is cleared
    // without a further test.
    if (selectShareSystem()) {
        setSelectShareSystem(nullptr);
        setHighlightedSystem(nullptr);
        return false;
    }
    const auto highlighted = highlightedSystem();
    if (!highlighted)
        return true;
    // Both waits end before the highlight goes, so the status stops naming this system. The local
    // pointer keeps the system alive through unmount and the clearing that follows.
    setFlag(m_waitingForNetworkSourceConnection, false, "waitingForNetworkSourceConnection");
    setFlag(m_waitingForBenchmarking, false, "waitingForBenchmarking");
    if (isNetworkSourceOrPC(highlighted))
        highlighted->unmount();
    setHighlightedSystem(nullptr);
    return false;
}

void PVSelectSourceViewController::pressedEditWifi() {
    if (editWifiHandler)
        editWifiHandler();
}

void PVSelectSourceViewController::recalculateDetailTableViewWidthForTab(Tab tab) {
    // Backups has no width to fit here and leaves quietly; any other tab besides Shares and
    // Volumes ends in the logged error below.
    if (tab == Tab::Backups)
        return;
    QListWidget* table = nullptr;
    int* constraint = nullptr;
    PVSelectSourceDetailTableDelegate* delegate = nullptr;
    PVArrayController* rows = nullptr;
    if (tab == Tab::Shares) {
        table = m_sharesTableView;
        constraint = &m_sharesTableViewWidthContstraint;
        delegate = m_sharesDelegate.get();
        rows = &m_selectSharesArrayController;
    } else if (tab == Tab::Volumes) {
        table = m_volumeTableView;
        constraint = &m_volumeTableViewWidthContstraint;
        delegate = m_volumesDelegate.get();
        rows = &m_selectVolumesArrayController;
    }
    if (!table || !constraint || !delegate) {
        PVLogging::error("Unable to recalculate detail table view for tab: {}",
                         static_cast<std::int64_t>(tab));
        return;
    }
    // Widths are read from the row views, which exist only once the delegate has its data. With
    // the same data already set this returns at once, so repeated calls do not rebuild the table.
    delegate->setBackingData(rows);
    constexpr double narrowest = 286.0;
    constexpr double widest = 600.0;
    // Rows of 250, 340 and 700 give 340: the first is below the starting 286, and the last is
    // passed over for exceeding 600. Rows of 250 and 700 alone leave 286.
    double width = narrowest;
    for (std::size_t row = 0; row < rows->arrangedObjects().size(); ++row) {
        const double rowWidth = delegate->widthOfRow(row);
        // A row wider than the widest is cut, rather than widening the table.
        if (rowWidth > width && rowWidth < widest)
            width = rowWidth;
    }
    // A transient scroll bar floats over the rows and takes no room; any other kind needs its
    // extent added. A width of 340 with a spacing of 2 and a bar of 16 gives 340 + 4 + 16 = 360.
    const QStyle* style = table->style();
    const int scroller = style->styleHint(QStyle::SH_ScrollBar_Transient, nullptr, table)
                             ? 0
                             : style->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, table);
    *constraint = static_cast<int>(width + 2 * table->spacing() + scroller);
    table->setFixedWidth(*constraint);
}

int PVSelectSourceViewController::tableWidthConstraint(Tab tab) const {
    if (tab == Tab::Shares)
        return m_sharesTableViewWidthContstraint;
    if (tab == Tab::Volumes)
        return m_volumeTableViewWidthContstraint;
    // Zero stands for a tab whose table is not fitted to its rows.
    return 0;
}

// The scanner's news

void PVSelectSourceViewController::systemScannerRequestsHighlightOfSystem(
    const std::shared_ptr<PVSystem_Client>& system) {
    // A null system, or one the grid cannot select, is ignored, so the press below never acts on
    // some earlier selection instead.
    if (!system || !m_systemItems.selectObject(system))
        return;
    // Queued, so that the caller and the observers of the new selection finish before the press is
    // handled.
    Queue::main().async(weakly(this, [this] { pressedSelectButton(); }));
}

void PVSelectSourceViewController::systemScannerFoundRelaycastResponse(
    const std::shared_ptr<PVSystem_Client>& system) {
    // Selecting touches the grid, so all of it runs on the main queue; the captured pointer keeps
    // the system alive until then. The response is remembered even if the grid cannot select the
    // system.
    Queue::main().async(weakly(this, [this, system] {
        m_foundRelaycastResponse = system;
        systemScannerRequestsHighlightOfSystem(system);
    }));
}

void PVSelectSourceViewController::systemScannerAddedSystem(
    const std::shared_ptr<PVSystem_Client>&) {
    // The grid follows the scanner client's list.
}

void PVSelectSourceViewController::systemScannerRemovedSystem(
    const std::shared_ptr<PVSystem_Client>& system) {
    // Losing the highlighted system ends the whole selection, levels included. Losing the system
    // of an open level closes only that level, through its setter, so that its table empties and
    // the tab moves back while the highlight stays.
    if (system == highlightedSystem()) {
        resetForNewSelection(true);
        return;
    }
    if (system == selectBackupsSystem())
        setSelectBackupsSystem(nullptr);
    else if (system == selectShareSystem())
        setSelectShareSystem(nullptr);
    else if (system == selectVolumeSystem())
        setSelectVolumeSystem(nullptr);
    else if (system == selectSnapshotSystem())
        setSelectSnapshotSystem(nullptr);
}

void PVSelectSourceViewController::daemonConnectionLost() {
    // The delegate is held weakly; if it has gone, the news is dropped.
    if (const auto delegate = m_delegate.lock())
        delegate->daemonConnectionLost();
}

// Inner observation

void PVSelectSourceViewController::selectionIndexesChanged(bool isGrid) {
    didChange("selectActionAvailable");
    // The alert is tied to a mouse press in the picker. A selection that the scanner or other code
    // makes outside one passes without it, and the level tables never raise it.
    if (!isGrid || !m_systemPickerView || !m_systemPickerView->isHandlingMouseDown())
        return;
    const auto selected = selectedSystem();
    if (selected && (selected->systemType() == PVSystemType::Ineligible ||
                     selected->systemType() == PVSystemType::WindowsIneligible))
        presentBadSystemAlertAndClear(true);
}

// Runs on each setHighlightedSystem, even when the system is the same as before, so
// highlightSystem can be called again for a system already highlighted.
void PVSelectSourceViewController::highlightedSystemChanged(
    const std::shared_ptr<PVSystem_Client>& /*previous*/) {
    // No system here has a mounting view of its own that would have to be taken down first.
    if (highlightedSystem())
        highlightSystem();
    else
        unhighlightSystem();
}

} // namespace portavo
