#include "sources/scanner/PVSystemScanner.h"

#include "sources/backups/PVSystem_Daemon_BackloreBased.h"
#include "sources/scanner/PVSystemScanner_DiscoveryPlugin.h"
#include "utils/PVLogging.h"

#include <algorithm>

namespace portavo {
namespace {

using Identifier = std::optional<PVLongTermIdentifier>;

void logRecord(const PVLostSourceRecord& record) {
    const std::string rule(38, '*');
    PVLogging::info("\n{}\n{}\n{}\n", rule, record, rule);
}

std::optional<std::string> classNameOf(const Identifier& identifier) {
    return identifier ? std::optional(identifier->className) : std::nullopt;
}

bool namesDiskImage(const Identifier& identifier) {
    return classNameOf(identifier) == daemonClassName(PVSystemClass::BLSparseBundle);
}

bool areSame(const Identifier& recorded, const Identifier& other) {
    return recorded && recorded == other;
}

bool isIdentifierOf(const Identifier& recorded, const PVSystemScanner::System& system,
                    std::string_view question) {
    const Identifier other = system && system->primaryIdentifier()
                                 ? Identifier(system->longTermIdentifier())
                                 : Identifier();
    if (!recorded || !other)
        PVLogging::info("Scanner: {} invalid arguments to compare: {} vs {}", question, recorded,
                        other);
    return areSame(recorded, other);
}

bool differInOneInnerComponent(std::string_view recorded, std::string_view other) {
    if (recorded.size() != other.size() || recorded == other)
        return false;
    const std::size_t difference = std::ranges::mismatch(recorded, other).in1 - recorded.begin();
    const std::size_t rest = recorded.find('/', difference + 1);
    return rest != std::string_view::npos && recorded.substr(rest) == other.substr(rest);
}

} // namespace

// Recording

void PVSystemScanner::setFinalSelectionForSystemWithPrimaryIdentifier(
    const PVPrimaryIdentifier& identifier) {
    const System system = findSystemByIdentifier(identifier);
    if (system && !system->isFinalSelectedSystem())
        markLostForLastKnownFinalSelectedSourceDiskDetails(false, system, false);
}

void PVSystemScanner::markLostForLastKnownFinalSelectedSourceDiskDetails(bool lost,
                                                                         const System& system,
                                                                         bool wasRegained) {
    if (lost) {
        m_record.with([](PVLostSourceRecord& record) { record.lost = true; });
        PVLogging::info("Scanner: **** Lost source ****");
    } else if (system) {
        recordSource(system, wasRegained);
    }

    // A backup found again in a disk image takes that image, perhaps mounted anew, as its parent.
    const auto remoteDisk = system ? system->remoteDiskID() : std::nullopt;
    if (wasRegained && remoteDisk && namesDiskImage(getLostSourceParentLTID())) {
        if (const System parent = findSystemByURL(*remoteDisk))
            updateLostSourceParentDetails(*parent);
        return;
    }
    logRecord(m_record.get());
}

void PVSystemScanner::markSourceLost() {
    markLostForLastKnownFinalSelectedSourceDiskDetails(true, nullptr, false);
}

void PVSystemScanner::recordSource(const System& system, bool wasRegained) {
    if (wasRegained)
        PVLogging::info("Scanner: **** Found source ****\n {}", system);
    else
        PVLogging::info("Scanner: **** Finalized source ****\n{}", system);

    // Left flagged, the earlier choice could never be chosen again.
    const System earlier = m_recordedSystem.exchange(system).lock();
    if (earlier && earlier != system)
        earlier->setIsFinalSelectedSystem(false);
    system->setIsFinalSelectedSystem(true);

    PVLostSourceRecord record{.longTermID = system->longTermIdentifier()};
    if (const auto backup = std::dynamic_pointer_cast<PVSystem_Daemon_BackloreBased>(system))
        record.mountPoint = backup->mountPoint();
    for (const auto& plugin : discoveryPlugins())
        plugin->updateLastKnownFinalSelectedSourceDiskDetails(record, false, system, wasRegained);
    m_record.set(std::move(record));
}

void PVSystemScanner::updateLostSourceParentDetails(const PVSystem_Daemon& parent) {
    PVLogging::info("**** Updating Source: parent info for regained source ****");
    logRecord(m_record.with([&](PVLostSourceRecord& record) {
        if (parent.systemClass() == PVSystemClass::BLSparseBundle) {
            record.parentInfo.longTermID = parent.longTermIdentifier();
            record.parentInfo.exLongTermID.reset();
        } else if (parent.systemClass() == PVSystemClass::BackloreDisk) {
            record.parentInfo = {.longTermID = parent.longTermIdentifier(),
                                 .exLongTermID = parent.exlongTermIdentifier()};
        }
        return record;
    }));
}

void PVSystemScanner::performFinalCleanup() {
    for (const auto& plugin : discoveryPlugins())
        plugin->performFinalCleanup();
}

void PVSystemScanner::forgetSystemsForTesting() {
    // Clients that have gone no longer count, so the next plug-ins start anew.
    updateScannerState();
    onScannerQueue([] {});
    m_scanningDisk.sync([this] {
        for (PVSystemList* list : systemListsAndQueues()) {
            removeAllSystemsFromList(*list);
            list->queue().sync([] {});
        }
    });
    m_lateRemovals.sync([] {});
    onScannerQueue([this] {
        m_availabilityNotifications.clear();
        m_record.set({});
        m_recordedSystem.set({});
        m_mustRemovelastKnownFinalBLSelectedSourceDisk = false;
    });
    m_currentSystem.set(nullptr);
}

// Noticing a loss and a recovery

bool PVSystemScanner::isRecordedVolume(const PVSystem_Daemon& system) const {
    const auto identifier = system.primaryIdentifier();
    return identifier && isLostSourceLTIDSameAs(
                             PVLongTermIdentifier::of(PVSystemClass::DLDiskBased, *identifier));
}

void PVSystemScanner::checkForLossOfVolume(const System& system) {
    if (!isRecordedVolume(*system))
        return;
    PVLogging::info("Scanner: **** Lost source [DLDiskBased] + Removing ****\n{}", system);
    markSourceLost();
}

void PVSystemScanner::checkForRecoveryOfVolume(const System& system) {
    if (isSourceLost() && isRecordedVolume(*system))
        markLostForLastKnownFinalSelectedSourceDiskDetails(false, system, true);
}

void PVSystemScanner::checkForLossOfBackup(const System& child) {
    const auto backup = std::dynamic_pointer_cast<PVSystem_Daemon_BackloreBased>(child);
    const Identifier source = getLostSourceLTID();
    if (!backup || !source)
        return;

    if (backup->isFinalSelectedSystem() && source == backup->longTermIdentifier()) {
        PVLogging::info("Scanner: **** Lost Source: child BLBased + Removing **** {}", child);
        markSourceLost();
        return;
    }

    // A source of an earlier date is nobody's child, but goes with the backup that lists it.
    const auto isSource = [&](const PVBackupListEntry& entry) {
        return source == PVLongTermIdentifier::of(PVSystemClass::BackloreBased, entry.volumeInfo);
    };
    if (!m_mustRemovelastKnownFinalBLSelectedSourceDisk &&
        std::ranges::any_of(backup->retrieveBackups(), isSource)) {
        PVLogging::info("Scanner: **** Lost Source: step-child BLBased  **** {}", m_record.get());
        m_mustRemovelastKnownFinalBLSelectedSourceDisk = true;
    }
}

void PVSystemScanner::removeLostStepChild() {
    if (!m_mustRemovelastKnownFinalBLSelectedSourceDisk.exchange(false))
        return;
    const Identifier identifier = getLostSourceLTID();
    const System source = identifier ? findSystemByLongTermIdentifier(*identifier) : nullptr;
    PVLogging::info("Scanner: **** Removing step-child BLBased **** {}", source);
    removeSystem(source);
    markSourceLost();
}

// Reading the record

bool PVSystemScanner::isSourceLost() const {
    return m_record.get().lost;
}

Identifier PVSystemScanner::getLostSourceLTID() const {
    return m_record.get().longTermID;
}

std::optional<std::string> PVSystemScanner::getLostSourceClassName() const {
    return classNameOf(getLostSourceLTID());
}

std::optional<Path> PVSystemScanner::getLostSourceParentMountPoint() const {
    return m_record.get().mountPoint;
}

Identifier PVSystemScanner::getLostSourceParentLTID() const {
    return m_record.get().parentInfo.longTermID;
}

std::optional<std::string> PVSystemScanner::getLostSourceParentClassName() const {
    return classNameOf(getLostSourceParentLTID());
}

Identifier PVSystemScanner::getLostSourceParentExLTID() const {
    return m_record.get().parentInfo.exLongTermID;
}

Identifier PVSystemScanner::getLostGrandParentLTID() const {
    return m_record.get().parentInfo.grandParentLongTermID;
}

std::optional<std::string> PVSystemScanner::getLostGrandParentClassName() const {
    return classNameOf(getLostGrandParentLTID());
}

Identifier PVSystemScanner::getLostGreatGrandParentLTID() const {
    return m_record.get().parentInfo.greatGrandParentLongTermID;
}

bool PVSystemScanner::isLostSourceLTIDSameAs(const Identifier& identifier) const {
    return areSame(getLostSourceLTID(), identifier);
}

bool PVSystemScanner::isLostSystemParentSameAs(const Identifier& identifier) const {
    return areSame(getLostSourceParentLTID(), identifier);
}

bool PVSystemScanner::isLostSystemGrandParentSameAs(const Identifier& identifier) const {
    return areSame(getLostGrandParentLTID(), identifier);
}

bool PVSystemScanner::isLostSystemGreatGrandParentSameAs(const Identifier& identifier) const {
    return areSame(getLostGreatGrandParentLTID(), identifier);
}

bool PVSystemScanner::isLostSourceSameAs(const System& system) const {
    return isIdentifierOf(getLostSourceLTID(), system, "isLostSourceSameAs");
}

bool PVSystemScanner::isLostSourceParentSameAs(const System& system) const {
    return isIdentifierOf(getLostSourceParentLTID(), system, "isLostSourceParentSameAs");
}

bool PVSystemScanner::isLostSourceParentExSameAs(const System& system) const {
    return isIdentifierOf(getLostSourceParentExLTID(), system, "isLostSourceParentExSameAs");
}

bool PVSystemScanner::isLostSourceParentABLSparseBundleThatMatches(const Url& url) const {
    const PVLostSourceRecord record = m_record.get();
    const Identifier& parent = record.parentInfo.longTermID;
    if (!record.lost || !namesDiskImage(parent) || !parent->primaryIdentifier)
        return false;
    const Url* recorded = parent->primaryIdentifier->url();
    return recorded && differInOneInnerComponent(recorded->string(), url.string());
}

} // namespace portavo
