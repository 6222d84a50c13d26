#include "paths/PVPathsUserHomeScanner.h"

#include "accounts/PVDralUser_Daemon.h"
#include "copy/PVPathEnumerationProtocol.h"
#include "sources/PVSystem_Daemon.h"
#include "sources/scanner/PVSystemScanner.h"

#include <algorithm>

namespace portavo {

namespace {

constexpr Seconds reportInterval = 6s;

/// As "Library/Caches/".
std::string folderName(const Path& entry) {
    return entry.asFolder().string().substr(entry.isAbsolute() ? 1 : 0);
}

bool isNeverCopied(const std::string& folder) {
    const auto& neverCopied = PVDralUser_Daemon::pathsToNeverCopy();
    return std::ranges::find(neverCopied, folder) != neverCopied.end();
}

} // namespace

PVPathsUserHomeScanner::PVPathsUserHomeScanner(Path relativeHomePath, const PVSystem_Daemon& system)
    : m_path(std::move(relativeHomePath)),
      m_longTermSystemIdentifier(system.longTermIdentifier()) {}

std::shared_ptr<PVSystem_Daemon> PVPathsUserHomeScanner::system() const {
    return PVSystemScanner::sharedScanner().findSystemByLongTermIdentifier(
        m_longTermSystemIdentifier);
}

std::unique_ptr<PVPathEnumerationProtocol> PVPathsUserHomeScanner::allFilesEnumerator() const {
    const auto source = system();
    return source ? source->filesystemEnumeratorAtRelativePath(m_path, {}, true) : nullptr;
}

void PVPathsUserHomeScanner::processUserHome() {
    m_topLevelFolders.clear();
    m_looseItems = {};
    m_openFolder = nullptr;
    m_totalSize = 0;
    m_lastReport = Clock::now();

    const auto enumerator = allFilesEnumerator();
    while (enumerator && enumerator->hasNext()) {
        const auto entry = enumerator->nextObject();
        if (!entry || entry->empty() || entry->isRoot())
            continue;
        if (enumerator->isCurrentPathADirectory())
            visitFolder(folderName(*entry), *enumerator);
        else
            add({enumerator->filesystemSizeOfCurrentPath(), 1});
        reportTotalIfDue();
    }
}

void PVPathsUserHomeScanner::visitFolder(const std::string& name,
                                         PVPathEnumerationProtocol& enumerator) {
    if (enumerator.isPostorderDirectory()) {
        if (m_openFolder && m_openFolder->first == name)
            m_openFolder = nullptr;
    } else if (isNeverCopied(name)) {
        enumerator.skipDescendants();
    } else if (!m_openFolder) {
        m_openFolder = &*m_topLevelFolders.try_emplace(name).first;
        if (!enumerator.supportsFastEnumeration())
            add(enumerator.skipDescendantsReturningSizeAndCount());
    }
}

void PVPathsUserHomeScanner::add(PVSizeAndCount amount) {
    (m_openFolder ? m_openFolder->second : m_looseItems) += amount;
    m_totalSize += amount.size;
}

void PVPathsUserHomeScanner::reportTotalIfDue() {
    if (Clock::since(m_lastReport) < reportInterval)
        return;
    m_lastReport = Clock::now();
    if (const auto clients = m_updateClients.lock()) {
        for (const auto& client : clients->get())
            client->preliminarySizeForUserHome(m_totalSize, m_path);
    }
}

std::vector<std::string> PVPathsUserHomeScanner::allTopLevelContents() const {
    std::vector<std::string> names;
    names.reserve(m_topLevelFolders.size());
    for (const auto& [name, amount] : m_topLevelFolders)
        names.push_back(name);
    return names;
}

PVSizeAndCount
PVPathsUserHomeScanner::sizeAndCountOfDirectory(const std::optional<std::string>& name) const {
    if (name) {
        const auto found = m_topLevelFolders.find(*name);
        return found != m_topLevelFolders.end() ? found->second : PVSizeAndCount();
    }
    PVSizeAndCount total = m_looseItems;
    for (const auto& [folder, amount] : m_topLevelFolders) {
        if (folder.starts_with('.') && folder != ".Trash/")
            total += amount;
    }
    return total;
}

} // namespace portavo
