#include "accounts/PVUIDGIDTranslator.h"

#include "accounts/PVGroup.h"
#include "accounts/PVUser.h"
#include "engine/request/PVMigrationRequest.h"
#include "platform/base/Exception.h"
#include "platform/base/text/Text.h"
#include "sources/PVSystem_Daemon.h"
#include "utils/PVLogging.h"

#include <algorithm>

namespace portavo {
namespace {

using ID = PVUIDGIDTranslator::ID;
using Table = PVUIDGIDTranslator::Table;

constexpr ID rootID = 0;
constexpr ID nobodyUID = 4'294'967'294;

struct Range {
    ID first;
    ID last;
};
// No search ever yields 500, which lies between them.
constexpr Range systemUIDs{1, 499};
constexpr Range userUIDs{501, 2'147'483'647};

Value valueOf(const Table& table) {
    return NumberDictionary(table.begin(), table.end());
}

std::optional<ID> idOf(const Value& value) {
    const auto number = value.asInteger();
    return number && std::in_range<ID>(*number) ? std::optional(static_cast<ID>(*number))
                                                : std::nullopt;
}

void addEntries(Table& table, const Value& archived) {
    for (const auto& [key, value] : archived.numberDictionary()) {
        if (const auto oldID = idOf(key), newID = idOf(value); oldID && newID)
            table[*oldID] = *newID;
    }
}

std::set<ID> idsOf(const Value& archived) {
    std::set<ID> ids;
    for (const Value& value : archived.set()) {
        if (const auto id = idOf(value))
            ids.insert(*id);
    }
    return ids;
}

} // namespace

// Translating

PVUIDGIDTranslator::Translation PVUIDGIDTranslator::translatedUID(ID oldUID, ID oldGID) {
    using enum PVUIDTranslationType;
    return translatedUID(oldUID, oldGID, oldUID < userUIDs.first ? SystemAccount : UserAccount);
}

PVUIDGIDTranslator::Translation PVUIDGIDTranslator::translatedUID(ID oldUID, ID oldGID,
                                                                  PVUIDTranslationType type) {
    std::lock_guard lock(m_mutex);
    checkState();

    const ID group = oldUID == rootID ? rootID : oldGID;
    const bool isPersonalGroup = group == oldUID && oldUID != rootID && oldUID != nobodyUID &&
                                 type == PVUIDTranslationType::UserAccount;
    if (const auto staff = isPersonalGroup ? staffGID() : std::nullopt)
        m_gidTable[group] = *staff;
    return {uidFor(oldUID, type), gidFor(group)};
}

ID PVUIDGIDTranslator::translatedGID(ID oldGID) {
    std::lock_guard lock(m_mutex);
    return gidFor(oldGID);
}

ID PVUIDGIDTranslator::gidFor(ID oldGID) {
    const auto [entry, isNew] = m_gidTable.try_emplace(oldGID, oldGID);
    if (isNew) {
        PVLogging::info("GID Translation: Old System GID {} will use GID {} after Migration.",
                        oldGID, oldGID);
    }
    return entry->second;
}

std::optional<ID> PVUIDGIDTranslator::staffGID() {
    if (m_hasSoughtStaff)
        return m_staffGID;
    const auto request = m_request.lock();
    const auto target = request ? request->targetSystem.get() : nullptr;
    if (!target)
        return std::nullopt;

    const auto staff = target->getGroup("staff");
    m_staffGID = staff ? std::optional(staff->gid()) : std::nullopt;
    m_hasSoughtStaff = true;
    return m_staffGID;
}

std::optional<ID> PVUIDGIDTranslator::uidFor(ID oldUID, PVUIDTranslationType type) {
    if (auto known = m_uidTable.find(oldUID); known != m_uidTable.end())
        return known->second;
    if (!m_overwriteUsernames) {
        throw Exception("InternalInconsistencyException",
                        "Cannot translate UIDs without a list of overwriteable user names!");
    }

    const std::optional<ID> newUID = chooseUID(oldUID, type);
    if (!newUID) {
        PVLogging::error(
            "UID Translation: Failed to find a suitable new UID for Old System UID {}!", oldUID);
        return std::nullopt;
    }
    m_uidTable[oldUID] = *newUID;
    PVLogging::info("UID Translation: Old System UID {} will be UID {} after Migration.", oldUID,
                    *newUID);
    return newUID;
}

std::optional<ID> PVUIDGIDTranslator::chooseUID(ID oldUID, PVUIDTranslationType type) const {
    if (oldUID == nobodyUID)
        return oldUID;

    const auto request = m_request.lock();
    const auto source = request ? request->sourceSystem.get() : nullptr;
    const auto target = request ? request->targetSystem.get() : nullptr;
    const auto user = source ? source->getUserWithID(oldUID) : nullptr;
    const auto namesake = user && target ? target->getUser(user->name()) : nullptr;

    if (!namesake) {
        PVLogging::info(
            "UID Translation: Did not find existing user record on target system with name {}",
            user ? user->name() : std::string(absentText));
        if (oldUID <= systemUIDs.last) {
            PVLogging::error("UID Translation: Fallback UID assignment for system account {}",
                             oldUID);
            return oldUID;
        }
    } else if (mayTakeOver(*request, *user, *namesake) && !isHandedOut(namesake->uid())) {
        return namesake->uid();
    }
    return keepOrSearch(oldUID, type);
}

bool PVUIDGIDTranslator::mayTakeOver(const PVMigrationRequest& request, const PVUser& user,
                                     const PVUser& namesake) const {
    // Someone who was renamed to get out of an account's way must not share its id and its files.
    for (const PVUserEntry& entry : request.userEntries()) {
        if (text::equalsIgnoringCase(entry.oldShortName, user.name())) {
            return entry.replacePrevious &&
                   text::equalsIgnoringCase(entry.nameToReplace(), namesake.name());
        }
    }
    return namesake.uid() <= systemUIDs.last ||
           std::ranges::count(*m_overwriteUsernames, user.name()) > 0;
}

std::optional<ID> PVUIDGIDTranslator::keepOrSearch(ID oldUID, PVUIDTranslationType type) const {
    const auto isFree = [this](ID uid) {
        return !m_existingUIDs.contains(uid) && !isHandedOut(uid);
    };
    if (isFree(oldUID))
        return oldUID;

    const Range range = type == PVUIDTranslationType::UserAccount ? userUIDs : systemUIDs;
    for (ID uid = range.first; uid <= range.last; ++uid) {
        if (isFree(uid))
            return uid;
    }
    return std::nullopt;
}

bool PVUIDGIDTranslator::isHandedOut(ID uid) const {
    return std::ranges::any_of(m_uidTable, [&](const auto& entry) { return entry.second == uid; });
}

// The ids in use on the target

void PVUIDGIDTranslator::initializeExistingIDs() {
    const auto request = migrationRequest();
    const auto target = request ? request->targetSystem.get() : nullptr;
    std::set<ID> uids;
    std::set<ID> gids;
    for (const auto& user : target ? target->allUsers() : PVSystem::Users()) {
        uids.insert(user->uid());
        gids.insert(user->gid());
    }

    std::lock_guard lock(m_mutex);
    m_existingUIDs = std::move(uids);
    m_existingGIDs = std::move(gids);
    m_hasSoughtStaff = false;
}

void PVUIDGIDTranslator::deletedUIDFromSystem(ID uid) {
    std::lock_guard lock(m_mutex);
    if (uid != rootID)
        m_existingUIDs.erase(uid);
}

void PVUIDGIDTranslator::sanityCheck() const {
    std::lock_guard lock(m_mutex);
    checkState();
}

void PVUIDGIDTranslator::checkState() const {
    if (m_existingUIDs.empty())
        throw Exception("UID Translation Failure", "Existing UID container is empty");
    if (m_existingGIDs.empty())
        throw Exception("UID Translation Failure", "Existing GID container is empty");
}

// Accessors

std::shared_ptr<PVMigrationRequest> PVUIDGIDTranslator::migrationRequest() const {
    std::lock_guard lock(m_mutex);
    return m_request.lock();
}

void PVUIDGIDTranslator::setMigrationRequest(std::weak_ptr<PVMigrationRequest> request) {
    std::lock_guard lock(m_mutex);
    m_request = std::move(request);
}

std::optional<std::vector<std::string>> PVUIDGIDTranslator::overwriteUsernames() const {
    std::lock_guard lock(m_mutex);
    return m_overwriteUsernames;
}

void PVUIDGIDTranslator::setOverwriteUsernames(std::vector<std::string> names) {
    std::lock_guard lock(m_mutex);
    m_overwriteUsernames = std::move(names);
}

std::set<ID> PVUIDGIDTranslator::existingUIDs() const {
    std::lock_guard lock(m_mutex);
    return m_existingUIDs;
}

void PVUIDGIDTranslator::setExistingUIDs(std::set<ID> uids) {
    std::lock_guard lock(m_mutex);
    m_existingUIDs = std::move(uids);
}

std::set<ID> PVUIDGIDTranslator::existingGIDs() const {
    std::lock_guard lock(m_mutex);
    return m_existingGIDs;
}

void PVUIDGIDTranslator::setExistingGIDs(std::set<ID> gids) {
    std::lock_guard lock(m_mutex);
    m_existingGIDs = std::move(gids);
}

Table PVUIDGIDTranslator::uidTranslationTable() const {
    std::lock_guard lock(m_mutex);
    return m_uidTable;
}

void PVUIDGIDTranslator::setUidTranslationTable(Table table) {
    std::lock_guard lock(m_mutex);
    m_uidTable = std::move(table);
}

Table PVUIDGIDTranslator::gidTranslationTable() const {
    std::lock_guard lock(m_mutex);
    return m_gidTable;
}

void PVUIDGIDTranslator::setGidTranslationTable(Table table) {
    std::lock_guard lock(m_mutex);
    m_gidTable = std::move(table);
}

// The archive and the log

Object PVUIDGIDTranslator::encode() const {
    std::lock_guard lock(m_mutex);
    Dictionary fields{{"uidTranslationTable", valueOf(m_uidTable)},
                      {"gidTranslationTable", valueOf(m_gidTable)},
                      {"existingUIDs", Value::setOf(m_existingUIDs)},
                      {"existingGIDs", Value::setOf(m_existingGIDs)}};
    if (m_overwriteUsernames)
        put(fields, "overwriteUsernames", Value::arrayOf(*m_overwriteUsernames));
    return {std::string(className), std::move(fields)};
}

Result<std::shared_ptr<PVUIDGIDTranslator>> PVUIDGIDTranslator::decode(const Value& archived) {
    if (!archived.object() || archived.object()->className != className)
        return fail(PlatformError::Malformed, "The archive holds no id translator.");

    auto translator = std::make_shared<PVUIDGIDTranslator>();
    addEntries(translator->m_uidTable, archived["uidTranslationTable"]);
    addEntries(translator->m_gidTable, archived["gidTranslationTable"]);
    translator->m_existingUIDs = idsOf(archived["existingUIDs"]);
    translator->m_existingGIDs = idsOf(archived["existingGIDs"]);
    if (const Value& names = archived["overwriteUsernames"]; names.is(Value::Kind::Array))
        translator->m_overwriteUsernames = names.strings();
    return translator;
}

std::string PVUIDGIDTranslator::description() const {
    std::lock_guard lock(m_mutex);
    return fmt::format("UID Table: {}  GID Table: {}", valueOf(m_uidTable), valueOf(m_gidTable));
}

} // namespace portavo
