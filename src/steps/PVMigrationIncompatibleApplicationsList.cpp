#include "steps/PVMigrationIncompatibleApplicationsList.h"

#include "accounts/PVUser.h"
#include "platform/base/Digest.h"
#include "platform/base/text/Text.h"
#include "platform/base/values/PropertyList.h"
#include "platform/packages/Bundle.h"
#include "platform/system/Installation.h"
#include "sources/PVSystem.h"
#include "utils/PVLogging.h"

#include <algorithm>

namespace portavo {

PVMigrationIncompatibleApplicationsList::PVMigrationIncompatibleApplicationsList(
    std::optional<Path> resourceFolder)
    : m_resourceFolder(std::move(resourceFolder)) {}

std::optional<Dictionary>
PVMigrationIncompatibleApplicationsList::loadPlist(std::string_view listName) const {
    const std::string file = fmt::format("{}.plist", listName);
    const Path resource =
        m_resourceFolder ? m_resourceFolder->asFolder() / file : installation::resource(file);
    auto list = plist::readDictionary(resource);
    if (!list) {
        PVLogging::verbose("MIG_BLACK_LIST: (ERROR) -> Can't read {}, black list is disabled....",
                           resource);
        return std::nullopt;
    }
    return *std::move(list);
}

bool PVMigrationIncompatibleApplicationsList::prepareIncompatibleApplicationsList(
    std::string_view listName, const PVSystem& system) {
    m_iaList.clear();
    m_systemRootPath = system.path().value_or(Path("/"));

    const auto list = loadPlist(listName);
    if (!list)
        return false;

    // Looked up once, for all the "~" paths of the list.
    std::vector<Path> homes;
    for (const auto& user : system.filteredUsers(PVSystem::migratableUsersFilter())) {
        if (auto home = user->relativeHomeDir())
            homes.push_back(home->withoutTrailingSlash());
    }

    for (const Value& entryValue : lookUp(*list, "IncompatiblePaths").array()) {
        const Dictionary& entry = entryValue.dictionary();
        std::vector<std::string> paths;
        if (auto path = entryValue["Path"].asString())
            paths.push_back(*path);
        for (std::string& path : entryValue["Paths"].strings())
            paths.push_back(std::move(path));
        if (paths.empty())
            PVLogging::verbose("MIG_BLACK_LIST: (WARN) -> Useless dictionary with no path set ! {}",
                               entryValue);

        for (const std::string& listed : paths) {
            if (m_iaList.contains(Path(listed)))
                PVLogging::verbose("MIG_BLACK_LIST: (WARN) -> Path set more than once {}", listed);
            if (listed.starts_with('~')) {
                for (const Path& home : homes)
                    m_iaList[Path(home.string() + listed.substr(1))] = entry;
            }
            m_iaList[Path(listed)] = entry;
        }
    }
    return true;
}

bool PVMigrationIncompatibleApplicationsList::isPathInIncompatibleApplicationsList(
    const Path& path) const {
    const auto found = m_iaList.find(path);
    if (found == m_iaList.end())
        return false;
    const Dictionary& entry = found->second;
    const Path item = m_systemRootPath / path.clamped();

    const std::vector<std::string> checksums = lookUp(entry, "KnownChecksums").strings();
    if (!checksums.empty()) {
        // What cannot be read cannot be shown to be harmless.
        const auto checksum = crc32OfFile(item);
        if (!checksum ||
            std::ranges::find(checksums, fmt::format("{}", *checksum)) != checksums.end())
            return true;
    }

    const auto minimum = lookUp(entry, "MinimumBundleVersion").asString();
    const auto maximum = lookUp(entry, "MaximumBundleVersion").asString();
    if (!minimum && !maximum)
        return checksums.empty();

    const auto bundle = packages::Bundle::open(item.asFolder());
    if (!bundle)
        return false;
    const auto stated = bundle->version();
    const std::string version =
        stated.shortVersionString.or_else([&] { return stated.bundleVersion; }).value_or("");
    if (minimum) {
        const auto order = text::compareNumerically(version, *minimum);
        if (order < 0)
            return false;
        if (order == 0)
            return true;
    }
    return maximum && text::compareNumerically(version, *maximum) <= 0;
}

} // namespace portavo
