#include "service/client/PVDralUser_Client.h"
#include "service/client/PVGroup_Client.h"
#include "service/client/PVSystemScanner_Client.h"
#include "service/client/PVSystem_Client.h"

namespace portavo {

// Each query waits for its answer without a limit of time; a failed connection answers at once,
// with an error, so no caller stays blocked.

PVSystem::Users PVSystem_Client::allUsers() const {
    return m_daemonPropertyQueue.sync([this] {
        if (m_allUsersCache)
            return *m_allUsersCache;
        const auto* proxy = PVSystemScanner_Client::sharedScannerClient()->daemonProxy();
        if (!proxy)
            return Users();
        auto answer = proxy->call<&PortavoDaemonProtocol::allUsersForSystem>(systemID());
        if (!answer)
            return Users();
        Users users;
        for (const Dictionary& dictionary : *answer)
            users.push_back(userFromQpcDictionary(dictionary));
        m_allUsersCache = users;
        return users;
    });
}

PVSystem::Groups PVSystem_Client::allGroups() const {
    return m_daemonPropertyQueue.sync([this] {
        if (m_allGroupsCache)
            return *m_allGroupsCache;
        const auto* proxy = PVSystemScanner_Client::sharedScannerClient()->daemonProxy();
        if (!proxy)
            return Groups();
        auto answer = proxy->call<&PortavoDaemonProtocol::allGroupsForSystem>(systemID());
        if (!answer)
            return Groups();
        Groups groups;
        for (const Dictionary& dictionary : *answer)
            groups.push_back(PVGroup_Client::create(dictionary));
        m_allGroupsCache = groups;
        return groups;
    });
}

void PVSystem_Client::invalidateUserCache() {
    m_daemonPropertyQueue.sync([this] { m_allUsersCache.reset(); });
}

PVMigrationServerType PVSystem_Client::migrationServerType() const {
    const auto* proxy = PVSystemScanner_Client::sharedScannerClient()->daemonProxy();
    if (!proxy)
        return PVMigrationServerType::NotEvaluated;
    auto answer = proxy->call<&PortavoDaemonProtocol::migrationServerTypeForSystem>(systemID());
    return answer ? *answer : PVMigrationServerType::NotEvaluated;
}

std::optional<std::string> PVSystem_Client::migrationServerVersion() const {
    const auto* proxy = PVSystemScanner_Client::sharedScannerClient()->daemonProxy();
    if (!proxy)
        return std::nullopt;
    auto answer = proxy->call<&PortavoDaemonProtocol::migrationServerVersionForSystem>(systemID());
    return answer ? *answer : std::nullopt;
}

std::shared_ptr<PVUser_Client>
PVSystem_Client::userFromQpcDictionary(const Dictionary& dictionary) const {
    return PVDralUser_Client::create(dictionary,
                                     std::const_pointer_cast<PVSystem>(shared_from_this()));
}

} // namespace portavo
