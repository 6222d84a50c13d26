#include "accounts/PVUser.h"
#include "copy/PVPathEnumerationProtocol.h"
#include "paths/PVPaths.h"
#include "paths/PVPathsCache.h"
#include "paths/PVPathsUserHomeScanner.h"
#include "sources/PVSystem_Daemon.h"
#include "utils/PVLogging.h"

namespace portavo {

void PVPaths::setAuxilaryUserObjects(std::vector<std::shared_ptr<PVUser>> users) {
    m_auxilaryUserObjects.set(std::move(users));
}

const PathSet& PVPaths::allUserHomeDirectories() const {
    return m_cache->remember(PVPathsCache::Key<PathSet>{"allUserHomeDirectories"}, [this] {
        auto users = m_auxilaryUserObjects.get();
        if (const auto source = system()) {
            std::ranges::copy(source->filteredUsers(PVSystem::migratableUsersFilter()),
                              std::back_inserter(users));
            users.push_back(source->getUserWithID(0));
        }

        PathSet homes;
        for (const auto& user : users) {
            if (const auto home = user ? user->relativeHomeDir() : std::nullopt)
                homes.insert(home->asFolder());
        }
        return homes;
    });
}

void PVPaths::ensureUserHomesAreProcessed() {
    if (!m_processedUserHomes)
        m_userHomeProcessQueue.sync([this] { doUserHomeProcessing(); });
}

void PVPaths::ensureUserHomesAreProcessedAsync(std::function<void()> completion) {
    m_userHomeProcessQueue.async(
        [this, self = shared_from_this(), completion = std::move(completion)] {
            try {
                doUserHomeProcessing();
            } catch (const std::exception& exception) {
                PVLogging::error("Failed to process the user homes: {}", exception.what());
                return;
            }
            if (!m_cancel && completion)
                Queue::main().async(completion);
        });
}

void PVPaths::doUserHomeProcessing() {
    if (m_processedUserHomes)
        return;
    processUserHomes();
    m_processedUserHomes = true;
}

void PVPaths::processUserHomes() {
    for (const Path& home : allUserHomeDirectories()) {
        if (m_cancel)
            return;
        try {
            PVLogging::info("Beginning user home scan in \"{}\"", home);
            const auto scanner = std::make_shared<PVPathsUserHomeScanner>(home, *m_initialSystem);
            scanner->setUpdateClients(m_preliminaryUserSizeDelegates);
            scanner->processUserHome();
            m_userHomeScanners.with([&](UserHomeScanners& scanners) { scanners[home] = scanner; });
            PVLogging::info("Completed user home scan in \"{}\"", home);
        } catch (const std::exception& exception) {
            PVLogging::error("Failed to process user home in \"{}\": {}", home, exception.what());
        }
    }
}

std::shared_ptr<PVPathsUserHomeScanner> PVPaths::scannerOfUserHome(const Path& home) const {
    return m_userHomeScanners.with([&](const UserHomeScanners& scanners) {
        const auto found = scanners.find(home.asFolder());
        return found != scanners.end() ? found->second : nullptr;
    });
}

std::optional<std::vector<std::string>> PVPaths::directoryContentsOfUserHome(const Path& home) {
    ensureUserHomesAreProcessed();
    const auto scanner = scannerOfUserHome(home);
    return scanner ? std::optional(scanner->allTopLevelContents()) : std::nullopt;
}

PVSizeAndCount PVPaths::sizeAndCountOfDirectory(const std::optional<std::string>& name,
                                                const Path& home) {
    ensureUserHomesAreProcessed();
    const auto scanner = scannerOfUserHome(home);
    return scanner ? scanner->sizeAndCountOfDirectory(name) : PVSizeAndCount();
}

std::unique_ptr<PVPathEnumerationProtocol> PVPaths::contentsOfUserHome(const Path& home) const {
    const auto scanner = scannerOfUserHome(home);
    return scanner ? scanner->allFilesEnumerator() : nullptr;
}

} // namespace portavo
