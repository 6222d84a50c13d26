#include "service/daemon/PVDQPCClientConnection.h"

#include "accounts/PVDralUser_Daemon.h"
#include "accounts/PVGroup.h"
#include "accounts/PVUser_Daemon.h"
#include "accounts/records/PVDBAccess.h"
#include "accounts/records/PVRDDBAccess.h"
#include "accounts/records/PVRDDBEntry.h"
#include "engine/manager/PVManager.h"
#include "engine/request/PVMigrationRequest.h"
#include "platform/disks/DLDisk.h"
#include "platform/disks/DiskMedium.h"
#include "platform/system/processes/FaultPoint.h"
#include "service/daemon/PVDaemonPeer.h"
#include "service/protocol/PVAccountKeys.h"
#include "service/protocol/PVQPCUtilities.h"
#include "sources/PVSystem_Daemon.h"
#include "sources/local/PVSystem_Daemon_DLDiskBased.h"
#include "sources/scanner/PVSystemScanner.h"
#include "utils/PVLogging.h"

namespace portavo {
namespace {

std::shared_ptr<PVSystem_Daemon> findSystem(const PVSystemID& system) {
    return system ? PVSystemScanner::sharedScanner().findSystemByIdentifier(*system) : nullptr;
}

/// The secure token of that name on this computer, checked against the password.
bool secureTokenAccepts(const std::string& password, const std::string& user) {
    const auto access = std::dynamic_pointer_cast<PVRDDBAccess>(PVDBAccess::localRDDB());
    if (!access || !access->openDatabase())
        return false;
    const bool accepted = access->validatePassword(password, user);
    access->closeDatabase();
    return accepted;
}

} // namespace

PVDQPCClientConnection::~PVDQPCClientConnection() {
    if (!m_invalidated)
        PVLogging::error("portavod: Client Connection deallocing without invalidation!");
}

void PVDQPCClientConnection::setQpcConnection(const std::shared_ptr<ipc::Connection>& connection) {
    m_qpcConnection = connection;
}

std::string PVDQPCClientConnection::description() const {
    const auto connection = qpcConnection();
    const auto peer = connection ? connection->peer() : std::nullopt;
    return peer ? fmt::format("<{} pid {} euid {}>", className(), peer->processId,
                              peer->effectiveUserId)
                : fmt::format("<{}>", className());
}

bool PVDQPCClientConnection::peerMayUse(std::string_view operation) const {
    const auto connection = qpcConnection();
    const auto peer = connection ? connection->peer() : std::nullopt;
    if (peer && PVDaemonPeer::isPrivileged(peer->effectiveUserId))
        return true;
    PVLogging::error("portavod: <Security> {} requires privileged caller: {}", operation,
                     description());
    return false;
}

void PVDQPCClientConnection::requestScannerState(std::uint64_t mask) {
    const std::uint64_t current = m_requestedScannerState.get();
    if (mask == current)
        return;
    PVLogging::info("portavod: Transitioning scanner request from {} to {}.",
                    scannerStateToEnglish(current), scannerStateToEnglish(mask));
    m_requestedScannerState.set(mask);
}

std::string PVDQPCClientConnection::scannerStateToEnglish(std::uint64_t mask) {
    if (mask == 0)
        return "Nothing";
    if (mask == ~std::uint64_t{0})
        return "Everything";
    std::vector<std::string> items;
    if (mask & PVScanningHaulway)
        items.emplace_back("Network Migration Sources (Drals & PCs)");
    if (mask & PVScanningLocalVolumes)
        items.emplace_back("Local Volumes");
    if (mask & PVScanningVaultbox)
        items.emplace_back("Vaultboxs/Backlore Servers");
    if (items.empty())
        return fmt::format("Other (0x{:x})", mask);
    if (items.size() == 1)
        return items.front();
    const std::string last = items.back();
    items.pop_back();
    return fmt::format("{}, and {}", fmt::join(items, ", "), last);
}

void PVDQPCClientConnection::submitMigrationRequest(const Dictionary& request) {
    faultPoint("daemon.submitting");
    willSubmitMigrationRequest();
    if (const auto built = PVMigrationRequest::fromQPCDict(Value(request)))
        PVManager::sharedManager().submitMigrationRequest(*built);
}

void PVDQPCClientConnection::allUsersForSystem(const PVSystemID& system,
                                               ipc::Reply<std::vector<Dictionary>> reply) {
    std::vector<Dictionary> users;
    if (const auto found = findSystem(system)) {
        for (const auto& user : found->allUsers())
            users.push_back(qpcDictFromUser(*user));
    }
    try {
        reply(users);
    } catch (const std::exception& exception) {
        PVLogging::error("allUsersForSystem: reply failure: {}", exception.what());
    }
}

void PVDQPCClientConnection::allGroupsForSystem(const PVSystemID& system,
                                                ipc::Reply<std::vector<Dictionary>> reply) {
    std::vector<Dictionary> groups;
    if (const auto found = findSystem(system)) {
        for (const auto& group : found->allGroups())
            groups.push_back(qpcDictFromGroup(*group));
    }
    reply(groups);
}

Dictionary PVDQPCClientConnection::qpcDictFromUser(PVUser& user) {
    const auto* daemonUser = dynamic_cast<const PVUser_Daemon*>(&user);
    const std::string_view clientClass = daemonUser ? daemonUser->clientClass() : "PVUser_Client";
    PVPropertyKeys keys = interestedDaemonKeys(clientClass);
    if (!user.isMigratable() && !user.isRoot()) {
        for (const auto& limited : interestedDaemonKeysLimitedToMigratableUsers(clientClass))
            keys.erase(limited);
    }
    return PVQPCUtilities::qpcDictForObject(user, keys);
}

Dictionary PVDQPCClientConnection::qpcDictFromGroup(PVGroup& group) {
    return PVQPCUtilities::qpcDictForObject(group, interestedDaemonKeys("PVGroup_Client"));
}

void PVDQPCClientConnection::validatePassword(const std::string& password, const std::string& user,
                                              const PVSystemID& system,
                                              ipc::Reply<bool, bool> reply) {
    bool isValid = false;
    bool tokenAccepts = false;
    if (const auto found = findSystem(system)) {
        for (const auto& candidate : found->allUsers()) {
            const auto* dralUser = dynamic_cast<const PVDralUser_Daemon*>(candidate.get());
            if (!dralUser || candidate->name() != user)
                continue;
            const auto* entry = dynamic_cast<const PVRDDBEntry*>(dralUser->backing().get());
            if (!entry || !entry->backingRDRecord() ||
                !entry->backingRDRecord()->verifyPassword(password))
                continue;
            isValid = true;
            tokenAccepts = secureTokenAccepts(password, user);
        }
    }
    if (!isValid) {
        // Every negative answer waits alike, so that neither guessing nor asking about names
        // that do not exist goes fast.
        PVLogging::error("portavod: <Security> Password validation failed for user {} on {}: {}",
                         user, system ? system->description() : "no system", description());
        Clock::sleep(failedPasswordDelay);
    }
    reply(isValid, isValid && tokenAccepts);
}

void PVDQPCClientConnection::validateFDEPassword(const std::string& password,
                                                 const PVSystemID& system, ipc::Reply<bool> reply) {
    const auto disk = std::dynamic_pointer_cast<PVSystem_Daemon_DLDiskBased>(findSystem(system));
    const bool isValid = disk && disk->validateFDEPassword(password);
    if (!isValid) {
        // As for an account's password.
        PVLogging::error("portavod: <Security> Disk password validation failed on {}: {}",
                         system ? system->description() : "no system", description());
        Clock::sleep(failedPasswordDelay);
    }
    reply(isValid);
}

void PVDQPCClientConnection::migrationServerTypeForSystem(const PVSystemID& system,
                                                          ipc::Reply<PVMigrationServerType> reply) {
    const auto found = findSystem(system);
    if (!found)
        return reply(PVMigrationServerType{0});
    found->evaluateServerType();
    reply(found->migrationServerType());
}

void PVDQPCClientConnection::migrationServerVersionForSystem(
    const PVSystemID& system, ipc::Reply<std::optional<std::string>> reply) {
    const auto found = findSystem(system);
    reply(found ? found->migrationServerVersion() : std::nullopt);
}

} // namespace portavo
