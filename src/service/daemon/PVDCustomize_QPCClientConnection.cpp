#include "service/daemon/PVDCustomize_QPCClientConnection.h"

#include "accounts/PVUser.h"
#include "engine/manager/PVManager.h"
#include "paths/PVPathGroups.h"
#include "paths/PVPaths.h"
#include "platform/packages/Bundle.h"
#include "service/protocol/MigrationCustomizeEventsListener.h"
#include "service/protocol/PVRequestEnums.h"
#include "sources/PVSystem_Daemon.h"
#include "sources/network/PVSystem_Daemon_Windows.h"
#include "sources/scanner/PVSystemScanner.h"
#include "utils/PVLogging.h"
#include "utils/access/PVSystem_FileManagerProtocol.h"

namespace portavo {
namespace {

using Events = MigrationCustomizeEventsListener;

std::shared_ptr<PVSystem_Daemon> findSystem(const PVSystemID& system) {
    return system ? PVSystemScanner::sharedScanner().findSystemByIdentifier(*system) : nullptr;
}

Dictionary bundleInformation(const PVSystemID& system, const std::vector<Path>& paths) {
    const auto found = findSystem(system);
    const auto fileSystem = found ? found->fileSystem() : nullptr;
    Dictionary information;
    if (!fileSystem)
        return information;
    for (const auto& [path, info] : fileSystem->bundleInformationAtPaths(paths))
        information.emplace(path.string(), Value(info.toDictionary()));
    return information;
}

} // namespace

/// Forwards to the endpoint while it lives, and holds it only weakly.
class PVDCustomize_QPCClientConnection::Listener final
    : public PVPathsPreliminaryUserSizeCallback,
      public PVPathsPreliminaryPathGroupSizeCallback,
      public PVPathsProgressInfoDelegateProtocol,
      public PVWindowsAnalyzerPreliminaryComponentSizeCallback,
      public PVWindowsAnalyzerPreliminaryCustomPathSizeCallback {
public:
    explicit Listener(std::weak_ptr<PVDCustomize_QPCClientConnection> endpoint)
        : m_endpoint(std::move(endpoint)) {}

    void preliminarySizeForUserHome(std::uint64_t size, const Path& home) override {
        if (const auto endpoint = m_endpoint.lock())
            endpoint->preliminarySizeForUserHome(size, home);
    }
    void preliminarySizeForPathGroup(std::uint64_t size, std::uint64_t count,
                                     PVPathGrouping grouping) override {
        if (const auto endpoint = m_endpoint.lock())
            endpoint->preliminarySizeForPathGroup(size, count, grouping);
    }
    void pathingProgressFormatKey(const std::optional<std::string>& key,
                                  const std::vector<std::string>& arguments) override {
        if (const auto endpoint = m_endpoint.lock())
            endpoint->pathingProgressFormatKey(key, arguments);
    }
    void preliminarySizeForComponent(std::uint64_t size, std::int64_t component) override {
        if (const auto endpoint = m_endpoint.lock())
            endpoint->preliminarySizeForComponent(size, component);
    }
    void preliminarySizeForCustomPaths(std::uint64_t size, PVWindowsCustomPathSizeType type,
                                       const std::optional<std::string>& userSID) override {
        if (const auto endpoint = m_endpoint.lock())
            endpoint->preliminarySizeForCustomPaths(size, type, userSID);
    }

private:
    const std::weak_ptr<PVDCustomize_QPCClientConnection> m_endpoint;
};

std::shared_ptr<PVDCustomize_QPCClientConnection> PVDCustomize_QPCClientConnection::create() {
    const auto endpoint =
        std::shared_ptr<PVDCustomize_QPCClientConnection>(new PVDCustomize_QPCClientConnection());
    endpoint->m_listener = std::make_shared<Listener>(endpoint);
    return endpoint;
}

void PVDCustomize_QPCClientConnection::exportOn(ipc::Connection& connection) {
    exportAs<PVDPCustomizeProtocol>(connection, this);
}

void PVDCustomize_QPCClientConnection::initiateCustomizationOfSystem(const PVSystemID& system) {
    // The source may have gone before the client asked.
    const auto found = findSystem(system);
    if (!found)
        return;
    found->prepareSystem();
    // Keeps that kind of source discovered while the customization lasts.
    requestScannerState(requestedScannerState().get() |
                        PVSystem_Daemon::requiredScannerState(found->systemClass()));

    const auto current = PVSystem_Daemon::currentSystem();
    if (found->systemClass() != PVSystemClass::Windows) {
        auto pather = PVPaths::create(found, current, PVRequestType::Traditional);
        if (pather)
            pather->addProgressInfoDelegate(m_listener);
        m_pather.set(std::move(pather));
    } else {
        m_windowsAnalyzer.set(PVWindowsAnalyzer::create(found, current));
    }
}

void PVDCustomize_QPCClientConnection::sizeAllUsersForSystem(const PVSystemID& system,
                                                             bool includingVaultUsers) {
    const auto pather = m_pather.get();
    if (!pather)
        return;
    pather->addPreliminaryUserSizeDelegate(m_listener);
    pather->ensureUserHomesAreProcessedAsync([self = weak_from_this(), pather, system,
                                              includingVaultUsers] {
        // This runs on the main queue, and the sizing blocks until every home is sized.
        Queue::global().async([self, pather, system, includingVaultUsers] {
            const auto alive =
                std::static_pointer_cast<PVDCustomize_QPCClientConnection>(self.lock());
            const auto found = findSystem(system);
            if (!alive || !found)
                return;
            found->sizeAllUsersWithPather(
                *pather, includingVaultUsers,
                [&alive, &pather, &system](const std::optional<std::string>& uuid,
                                           const std::optional<Events::ExcludablePaths>& paths) {
                    pather->removePreliminaryUserSizeDelegate(alive->m_listener.get());
                    alive->remote<Events>().send<&Events::sizingCompletedForUserWithUUID>(
                        uuid, paths, system);
                });
        });
    });
}

void PVDCustomize_QPCClientConnection::preliminarySizeForUserHome(std::uint64_t size,
                                                                  const Path& home) {
    const auto pather = m_pather.get();
    const auto system = pather ? pather->system() : nullptr;
    if (!system)
        return;
    const Path wanted = home.withoutTrailingSlash();
    for (const auto& user : system->allUsers()) {
        const auto userHome = user->relativeHomeDir();
        if (userHome && userHome->withoutTrailingSlash() == wanted) {
            remote<Events>().send<&Events::preliminarySizeForUserWithUUID>(
                size, user->UUID(), system->primaryIdentifier());
        }
    }
}

void PVDCustomize_QPCClientConnection::preliminarySizeForPathGroup(std::uint64_t size,
                                                                   std::uint64_t count,
                                                                   PVPathGrouping grouping) {
    const auto pather = m_pather.get();
    const auto system = pather ? pather->system() : nullptr;
    if (!system)
        return;
    remote<Events>().send<&Events::preliminarySizeForPathGroup>(size, count, grouping,
                                                                system->primaryIdentifier());
}

void PVDCustomize_QPCClientConnection::pathingProgressFormatKey(
    const std::optional<std::string>& key, const std::vector<std::string>& arguments) {
    remote<Events>().send<&Events::pathingProgressFormatKey>(key, arguments);
}

void PVDCustomize_QPCClientConnection::sizeForPathGroup(PVPathGrouping grouping,
                                                        const PVSystemID& source, const PVSystemID&,
                                                        SizeReply reply) {
    // The size follows as a callback; the answer is always none.
    const auto answer = [&reply] {
        if (reply)
            reply(std::nullopt);
    };
    const auto pather = m_pather.get();
    if (!pather)
        return answer();
    pather->addPreliminarySizeDelegate(m_listener, grouping);
    const auto finished = [self = weak_from_this(), pather, grouping] {
        const auto alive = std::static_pointer_cast<PVDCustomize_QPCClientConnection>(self.lock());
        if (alive)
            pather->removePreliminarySizeDelegate(alive->m_listener.get(), grouping);
        return alive;
    };
    PVPathGroups::sizeOfGrouping(
        grouping, *pather,
        [finished, grouping, source](PVSizeAndCount sized) {
            if (const auto alive = finished()) {
                alive->remote<Events>().send<&Events::sizingCompletedForPathGroup>(grouping, source,
                                                                                   sized.size);
            }
        },
        [finished, grouping](const Error& error) {
            finished();
            PVLogging::info("Could not size grouping {}: {}", static_cast<std::uint64_t>(grouping),
                            error.description());
        });
    answer();
}

void PVDCustomize_QPCClientConnection::sizeForComponent(std::int64_t component,
                                                        const PVSystemID& source, const PVSystemID&,
                                                        SizeReply reply) {
    const auto analyzer = m_windowsAnalyzer.get();
    if (!analyzer) {
        if (reply)
            reply(std::nullopt);
        return;
    }
    analyzer->addPreliminarySizeDelegate(m_listener, component);
    analyzer->sizeOfComponent(component, [self = weak_from_this(), analyzer, component, source,
                                          reply](std::uint64_t size) {
        const auto alive = std::static_pointer_cast<PVDCustomize_QPCClientConnection>(self.lock());
        if (alive)
            analyzer->removePreliminarySizeDelegate(alive->m_listener.get(), component);
        if (reply)
            reply(size);
        if (alive) {
            alive->remote<Events>().send<&Events::sizingCompletedForComponent>(component, source,
                                                                               size);
        }
    });
}

void PVDCustomize_QPCClientConnection::preliminarySizeForComponent(std::uint64_t size,
                                                                   std::int64_t component) {
    const auto analyzer = m_windowsAnalyzer.get();
    const auto system = analyzer ? analyzer->system() : nullptr;
    if (system) {
        remote<Events>().send<&Events::preliminarySizeForComponent>(size, component,
                                                                    system->primaryIdentifier());
    }
}

void PVDCustomize_QPCClientConnection::sizeForCustomPathType(
    PVWindowsCustomPathSizeType type, const std::optional<std::string>& userSID,
    const PVSystemID& source, const PVSystemID&, SizeReply reply) {
    const auto analyzer = m_windowsAnalyzer.get();
    if (!analyzer) {
        if (reply)
            reply(std::nullopt);
        return;
    }
    // The user first: a query that stops here must leave no listener behind, or every later
    // sizing reaches the client once more for each such query.
    std::shared_ptr<PVUser> user;
    if (userSID) {
        user = analyzer->userWithSID(*userSID);
        if (!user) {
            if (reply)
                reply(0);
            return;
        }
    }
    analyzer->addPreliminaryCustomPathsSizeDelegate(m_listener);
    analyzer->sizeOfCustomPathsType(
        type, user,
        [self = weak_from_this(), analyzer, type, userSID, source, reply](std::uint64_t size) {
            const auto alive =
                std::static_pointer_cast<PVDCustomize_QPCClientConnection>(self.lock());
            if (alive)
                analyzer->removePreliminaryCustomPathsSizeDelegate(alive->m_listener.get());
            if (reply)
                reply(size);
            if (alive) {
                alive->remote<Events>().send<&Events::sizingCompletedForCustomPathType>(
                    type, userSID, source, size);
            }
        });
}

void PVDCustomize_QPCClientConnection::preliminarySizeForCustomPaths(
    std::uint64_t size, PVWindowsCustomPathSizeType type,
    const std::optional<std::string>& userSID) {
    const auto analyzer = m_windowsAnalyzer.get();
    const auto system = analyzer ? analyzer->system() : nullptr;
    if (system) {
        remote<Events>().send<&Events::preliminarySizeForCustomPaths>(size, type, userSID,
                                                                      system->primaryIdentifier());
    }
}

void PVDCustomize_QPCClientConnection::informationForBundlesAtPaths(
    const std::vector<std::string>& paths, const PVSystemID& source, const PVSystemID& destination,
    ipc::Reply<Dictionary, Dictionary> reply) {
    if (!reply)
        return;
    const std::vector<Path> asked(paths.begin(), paths.end());
    reply(bundleInformation(source, asked), bundleInformation(destination, asked));
}

void PVDCustomize_QPCClientConnection::hasCustomPathsForSourceSystem(const PVSystemID&,
                                                                     const PVSystemID&,
                                                                     ipc::Reply<bool> reply) {
    if (reply)
        reply(PVWindowsAnalyzer::hasCustomPaths());
}

void PVDCustomize_QPCClientConnection::cancelSizingForSystemID(const PVSystemID&) {
    m_pather.set(nullptr);
}

void PVDCustomize_QPCClientConnection::willSubmitMigrationRequest() {
    PVManager& manager = PVManager::sharedManager();
    manager.submitPathSystem(m_pather.get());
    manager.submitWindowsAnalyzer(m_windowsAnalyzer.get());
}

} // namespace portavo
