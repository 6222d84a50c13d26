#include "accounts/PVUser_Daemon.h"

#include "accounts/records/PVDBAccess.h"
#include "sources/PVSystem_Daemon.h"
#include "sources/scanner/PVSystemScanner.h"
#include "utils/PVLogging.h"

namespace portavo {

std::optional<PVLongTermIdentifier> PVUser_Daemon::sourceLongTermSystemIdentifier() const {
    return m_sourceIdentifier.get();
}

void PVUser_Daemon::setSourceLongTermSystemIdentifier(
    std::optional<PVLongTermIdentifier> identifier) {
    m_sourceIdentifier.set(std::move(identifier));
}

std::shared_ptr<PVSystem> PVUser_Daemon::sourceSystem() const {
    return daemonSourceSystem();
}

std::shared_ptr<PVSystem_Daemon> PVUser_Daemon::daemonSourceSystem() const {
    const auto identifier = sourceLongTermSystemIdentifier();
    if (!identifier)
        return nullptr;
    return PVSystemScanner::sharedScanner().findSystemByLongTermIdentifier(*identifier);
}

std::string PVUser_Daemon::recordPath() const {
    return PVDBAccess::recordPath(directory::type::users, name());
}

bool PVUser_Daemon::isUserMarkedAsMigrated() const {
    const auto source = daemonSourceSystem();
    if (!source)
        return false;
    const PVDBOpening database(source->defaultDatabase());
    const auto entry = database ? database->entryAtPath(recordPath()) : nullptr;
    const std::string key = std::string(directory::attribute::nativePrefix) + MIGRATED_RD_KEY;
    return entry && !entry->valueForKey(key).isNone();
}

bool PVUser_Daemon::markUserAsMigrated() const {
    const auto source = daemonSourceSystem();
    if (!source || source->isNetworkSystem())
        return false;
    const PVDBOpening database(source->defaultDatabase(), PVDBOpening::Purpose::Writing);
    return database &&
           database->addValue("Migrated", MIGRATED_RD_KEY, recordPath()) != PVDBAddResult::Failed;
}

bool PVUser_Daemon::clearUserMigratedMark() const {
    const auto source = daemonSourceSystem();
    if (!source) {
        PVLogging::error("System lookup failed when clearing Migration mark. ({})",
                         sourceLongTermSystemIdentifier());
        return false;
    }
    if (source->isNetworkSystem())
        return false;

    const PVDBOpening database(source->defaultDatabase(), PVDBOpening::Purpose::Writing);
    if (!database) {
        PVLogging::error("Unable to open RD Database to clear Migration mark.");
        return false;
    }
    if (!database->removeValuesForKey(MIGRATED_RD_KEY, recordPath())) {
        PVLogging::error(
            "Unable to remove Migration mark from record in RD Database. RD Path was: {}",
            recordPath());
        return false;
    }
    PVLogging::info("Daemon succesfully removed Migration mark.");
    return true;
}

} // namespace portavo
