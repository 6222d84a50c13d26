#include "steps/PVCollectIncompatibleApps.h"

#include "copy/PVQuarantineManager.h"
#include "engine/manager/PVManager.h"
#include "platform/base/values/PropertyList.h"
#include "platform/directory/Node.h"
#include "platform/directory/Schema.h"
#include "platform/files/Files.h"
#include "platform/packages/Bundle.h"
#include "platform/system/Installation.h"
#include "sources/PVSystem_Daemon.h"
#include "sources/scanner/PVSystemScanner.h"
#include "steps/PVIncompatibleAppFolderData.h"
#include "utils/PVLogging.h"
#include "utils/access/PVSystem_FileManagerProtocol.h"

#include <algorithm>
#include <regex>
#include <utility>

namespace portavo {

namespace {

constexpr std::string_view entryKeysCopiedIntoGroup[] = {
    PVIncompatibleApplicationNameKey, PVIncompatibleBlurbKey, PVIncompatibleCustomSectionKey,
    PVIncompatibleDontAddEntryKey, PVIncompatibleDeletedSoftwareKey};

constexpr int safeQuarantineCandidates = 1000;
constexpr std::string_view networkPreferencesFile =
    "/Library/Preferences/SystemConfiguration/preferences.plist";

/// The version the rules compare: the short version without any "SyncTool ", else the bundle's.
std::optional<std::string> versionOf(const packages::BundleInfo& info) {
    constexpr std::string_view syncTool = "SyncTool ";
    auto version = info.version.shortVersionString;
    if (!version)
        return info.version.bundleVersion;
    for (auto at = version->find(syncTool); at != std::string::npos;
         at = version->find(syncTool, at))
        version->erase(at, syncTool.size());
    return version;
}

std::optional<files::Owner> adminGroupOwner(const Path& root) {
    auto session = directory::Session::open(root / Path(std::string(directory::nodeFolder)));
    if (!session)
        return std::nullopt;
    auto node = directory::Node::open(*session);
    if (!node)
        return std::nullopt;
    auto group = (*node)->record(directory::type::groups, "admin");
    if (!group)
        return std::nullopt;
    auto ids = group->values(directory::attribute::primaryGroupID);
    if (!ids || ids->empty())
        return std::nullopt;
    auto text = ids->front().asString();
    if (!text)
        return std::nullopt;
    try {
        return files::Owner{0, static_cast<std::uint32_t>(std::stoul(*text))};
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

bool isWritableFolder(const Path& path) {
    const auto status = files::status(path);
    const auto space = files::space(path);
    return status && status->isFolder() && space && !space->isReadOnly;
}

/// The first name in `folder` that no item has: the name itself, else with " 1", " 2" and so on.
Path unusedDestination(const Path& folder, const std::string& name) {
    Path candidate = folder / name;
    for (int number = 1; files::isPresent(candidate); ++number)
        candidate = folder / fmt::format("{} {}", name, number);
    return candidate;
}

} // namespace

PVCollectIncompatibleApps::PVCollectIncompatibleApps(const PVSystem_Daemon& system,
                                                     PVIncompatibleAppsDomain domain,
                                                     bool quarantine, bool isUpdate)
    : PVCollectIncompatibleApps(std::string(defaultListName), system, domain, quarantine,
                                isUpdate) {}

PVCollectIncompatibleApps::PVCollectIncompatibleApps(std::string listName,
                                                     const PVSystem_Daemon& system,
                                                     PVIncompatibleAppsDomain domain,
                                                     bool quarantine, bool isUpdate)
    : PVCollectIncompatibleApps(std::nullopt, system, domain, quarantine, isUpdate) {
    m_listName = std::move(listName);
}

PVCollectIncompatibleApps::PVCollectIncompatibleApps(std::optional<Path> listPath,
                                                     const PVSystem_Daemon& system,
                                                     PVIncompatibleAppsDomain domain,
                                                     bool quarantine, bool isUpdate)
    : m_shouldMoveFiles(quarantine),
      m_update(isUpdate),
      m_longTermSystemIdentifier(system.longTermIdentifier()),
      m_listPath(std::move(listPath)),
      m_listName(defaultListName),
      m_domain(domain) {}

std::shared_ptr<PVSystem_Daemon> PVCollectIncompatibleApps::system() const {
    return PVSystemScanner::sharedScanner().findSystemByLongTermIdentifier(
        m_longTermSystemIdentifier);
}

bool PVCollectIncompatibleApps::isPathInIncompatibleApplicationsList(const Path& path) const {
    const Path standardized = path.clamped();
    return m_foundFiles.contains(standardized) ||
           m_foundFiles.contains(standardized.hasTrailingSlash()
                                     ? standardized.withoutTrailingSlash()
                                     : standardized.asFolder());
}

Array PVCollectIncompatibleApps::applicationData() const {
    Array data;
    for (const std::string& name : m_foundAppGroups)
        data.push_back(lookUp(m_appGroups, name));
    return data;
}

std::shared_ptr<PVCollectIncompatibleApps> PVCollectIncompatibleApps::collectForMigration(
    const PVSystem_Daemon& system, const std::function<std::optional<Path>()>& upgradeRoot,
    LogLevel level) {
    const bool isUpgrade = PVManager::isUpgradeOrSUInProgress();
    auto collector = std::make_shared<PVCollectIncompatibleApps>(
        system, PVIncompatibleAppsSystemDomain, /*quarantine=*/isUpgrade, /*isUpdate=*/!isUpgrade);
    // An upgrade's source is the old system, set aside in a folder of the new one.
    if (const auto root = isUpgrade ? upgradeRoot() : std::nullopt) {
        collector->setAlternateQuarantineFolderLocation(root->parent());
        collector->setAlternateListRoot(root->parent());
    }
    collector->collect();
    if (!collector->foundFiles().empty())
        PVLogging::log(level, "The following files are not compatible with this system: {}",
                       fmt::format("{}", fmt::join(collector->foundFiles(), ", ")));
    return collector;
}

bool PVCollectIncompatibleApps::collect() {
    // The system is looked up once for the whole pass, not for every listed item.
    const auto found = system();
    const auto access = found ? found->fileSystem() : nullptr;
    if (!access) {
        PVLogging::error("Incompatible applications: the system is no longer available");
        return false;
    }
    if (!parseList(*access))
        return false;
    if (!m_shouldMoveFiles || m_foundFiles.empty())
        return true;
    if (!quarantineFiles(*access))
        return false;

    PVIncompatibleAppFolderData folderData(*m_incompatibleAppsFolderUsed);
    folderData.setAppFolderData(applicationData());
    if (!folderData.flushToDisk()) {
        PVLogging::error("Failed to write incompatible app folder data file.");
        return false;
    }
    return true;
}

std::optional<Path> PVCollectIncompatibleApps::listPathForListNamed(std::string_view name) const {
    const Path root = m_alternateListRoot.value_or(Path("/"));
    auto bundle = packages::Bundle::open((root / Path(std::string(listBundlePath))).asFolder());
    // Until the platform's package service has installed a list, the one Portavo ships serves.
    if (!bundle)
        bundle = packages::Bundle::open(
            installation::resource(Path(std::string(listBundlePath)).name()).asFolder());
    if (!bundle)
        return std::nullopt;
    return bundle->resource(fmt::format("{}.plist", name));
}

std::optional<Dictionary>
PVCollectIncompatibleApps::loadIncompatibleAppList(const Path& list) const {
    PVLogging::info("Loading incompatible app list from {}", list);
    auto dictionary = plist::readDictionary(list);
    if (!dictionary) {
        PVLogging::verbose("Unable to read incompatible app list from {}", list);
        return std::nullopt;
    }
    return *std::move(dictionary);
}

Path PVCollectIncompatibleApps::itemPath(PVSystem_FileManagerProtocol& access, const Path& path) {
    const Path plain = path.clamped().withoutTrailingSlash();
    auto values = access.resourceValuesForKeys({PVResourceKey::FileResourceType}, {plain});
    const bool isFolder = values && values->contains(plain) &&
                          values->at(plain).fileResourceType == files::Type::Folder;
    return isFolder ? plain.asFolder() : plain;
}

bool PVCollectIncompatibleApps::sourcePathExists(PVSystem_FileManagerProtocol& access,
                                                 const Path& path) {
    return access.pathToRemoteFile(path, PVSystem_FileManagerProtocol::Lookup::Existence).exists;
}

bool PVCollectIncompatibleApps::parseList(PVSystem_FileManagerProtocol& access) {
    bool answer = true;
    const bool systemDomain = m_domain == PVIncompatibleAppsSystemDomain;
    const std::string_view rootPrefix = systemDomain ? "/" : "~";

    if (!m_listPath)
        m_listPath = listPathForListNamed(m_listName);
    if (!m_listPath) {
        PVLogging::verbose("Unable to read incompatible app list from {}", m_listName);
        return false;
    }
    const auto list = loadIncompatibleAppList(*m_listPath);
    if (!list)
        return false;
    if (list->empty())
        return true;
    PVLogging::info("Parsing incompatible app list version: {}",
                    lookUp(*list, "IncompatibleSoftwareListVersion"));
    const Value& entries = lookUp(*list, "IncompatiblePaths");
    if (entries.isNone())
        return true;

    for (const Value& entryValue : entries.array()) {
        const Dictionary& entry = entryValue.dictionary();
        auto groupName = entryValue[PVIncompatibleReadMeGroupKey].asString();
        if (!groupName)
            groupName = entryValue[PVIncompatibleApplicationNameKey].asString();
        if (!groupName) {
            answer = false;
            continue;
        }

        Dictionary group = lookUp(m_appGroups, *groupName).dictionary();
        if (group.empty()) {
            put(group, PVIncompatibleReadMeGroupKey, *groupName);
            put(group, PVIncompatiblePathsKey, Array());
        }
        for (std::string_view key : entryKeysCopiedIntoGroup) {
            if (const Value& value = lookUp(entry, key); !value.isNone())
                put(group, key, value);
        }
        Array groupPaths = lookUp(group, PVIncompatiblePathsKey).array();

        std::vector<std::string> candidates;
        if (auto path = entryValue["Path"].asString())
            candidates.push_back(*path);
        for (std::string& path : entryValue["Paths"].strings())
            candidates.push_back(std::move(path));
        if (candidates.empty())
            PVLogging::verbose("Incompatible application list entry has no paths: {}", entryValue);

        const bool warningOnly = entryValue["WarningOnly"].isTrue();
        const Array& dependents = entryValue["DependentPaths"].array();
        for (const std::string& candidate : candidates) {
            if (!candidate.starts_with(rootPrefix))
                continue;
            const std::string_view listed =
                systemDomain ? std::string_view(candidate) : std::string_view(candidate).substr(1);
            const Path item = itemPath(access, Path(std::string(listed)));
            if (!isPathIncompatible(access, item, entry))
                continue;

            if (*groupName == webSieveGroup && systemDomain && m_shouldMoveFiles &&
                !std::exchange(m_webSieveProxyHandled, true))
                removeWebSieveProxy(access);

            if (!warningOnly) {
                if (!dependents.empty()) {
                    bool anyDependent = false;
                    for (const Value& dependent : dependents) {
                        auto written = dependent.asString();
                        if (!written || !sourcePathExists(access, Path(*written).clamped()))
                            continue;
                        anyDependent = true;
                        m_foundFiles.insert(itemPath(access, Path(*written)));
                        groupPaths.push_back(*written);
                    }
                    if (!anyDependent)
                        continue;
                } else {
                    m_foundFiles.insert(item);
                    groupPaths.push_back(candidate);
                }
            }
            if (std::ranges::find(m_foundAppGroups, *groupName) == m_foundAppGroups.end())
                m_foundAppGroups.push_back(*groupName);
        }
        put(group, PVIncompatiblePathsKey, std::move(groupPaths));
        put(m_appGroups, *groupName, std::move(group));
    }
    return answer;
}

bool PVCollectIncompatibleApps::isPathIncompatible(PVSystem_FileManagerProtocol& access,
                                                   const Path& item,
                                                   const Dictionary& entry) const {
    if (!sourcePathExists(access, item))
        return false;
    if (lookUp(entry, "IgnoreOnUpdate").isTrue() && m_update)
        return false;

    const auto minimum = lookUp(entry, "MinimumBundleVersion").asString();
    const auto maximum = lookUp(entry, "MaximumBundleVersion").asString();
    const auto minimumCompatible = lookUp(entry, "MinimumCompatibleVersion").asString();
    const auto banned = lookUp(entry, "BannedRegexMatchVersion").asString();
    if (!minimum && !maximum && !minimumCompatible && !banned)
        return true;

    const auto information = access.bundleInformationAtPaths({item});
    const auto found = information.find(item);
    if (found == information.end())
        return false;
    const std::string version = versionOf(found->second).value_or("");

    if (minimum) {
        const auto order = packages::compareVersions(version, *minimum);
        if (order < 0)
            return false;
        if (order == 0)
            return true;
    }
    if (minimumCompatible) {
        const auto order = packages::compareVersions(version, *minimumCompatible);
        if (order < 0)
            return true;
        if (order == 0)
            return false;
    }
    if (maximum && packages::compareVersions(version, *maximum) <= 0)
        return true;
    if (banned) {
        const std::string raw = found->second.version.shortVersionString
                                    .or_else([&] { return found->second.version.bundleVersion; })
                                    .value_or(version);
        try {
            if (std::regex_search(raw, std::regex(*banned, std::regex::extended)))
                return true;
        } catch (const std::regex_error&) {
            PVLogging::error("Incompatible applications: bad version expression {}", *banned);
        }
    }
    return false;
}

std::optional<Path> PVCollectIncompatibleApps::findSafeQuarantinePath(const Path& root,
                                                                      const Path& location) const {
    const Path base = (root / location).withoutTrailingSlash();
    for (int number = 1; number <= safeQuarantineCandidates; ++number) {
        Path candidate = Path(fmt::format("{} {}", base, number)).asFolder();
        if (!files::isPresent(candidate))
            return candidate;
        if (isWritableFolder(candidate))
            return candidate;
    }
    return std::nullopt;
}

bool PVCollectIncompatibleApps::quarantineFiles(PVSystem_FileManagerProtocol& access) {
    const auto slash = access.slash();
    const auto root =
        m_alternateQuarantineFolderLocation ? m_alternateQuarantineFolderLocation : slash;
    const auto location = PVQuarantineManager::sharedManager().quarantineLocationForReason(
        PVQuarantineReason::Incompatible);
    if (!root || !slash || !location)
        return false;

    Path folder = (*root / *location).asFolder();
    if (files::isPresent(folder) && !isWritableFolder(folder)) {
        auto safe = findSafeQuarantinePath(*root, *location);
        if (!safe)
            return false;
        folder = *safe;
    }
    if (!files::isPresent(folder)) {
        if (!files::createFolders(folder, 0775, adminGroupOwner(*root)))
            return false;
        std::ignore = files::write(folder / ".localized", "");
    }
    m_incompatibleAppsFolderUsed = folder;

    for (const Path& found : m_foundFiles) {
        const Path source = (*slash / found).withoutTrailingSlash();
        // Two items of one name, such as a support folder and a cache folder, must not meet.
        const Path destination = unusedDestination(folder, source.name());
        if (PVManager::moveItemAtPath(source, destination))
            continue;
        if (PVManager::copyItemAtPath(source, destination))
            std::ignore = files::remove(source);
        else
            PVLogging::error("Error: Can't move incompatible app {}....", source);
    }
    return true;
}

bool PVCollectIncompatibleApps::removeWebSieveProxy(PVSystem_FileManagerProtocol& access) {
    const auto file = access.makeAvailable(Path(std::string(networkPreferencesFile)));
    PVLogging::info("Incompatible Applications: Attempting to patch WebSieve");
    auto preferences = file ? plist::readDictionary(*file) : Result<Dictionary>(Dictionary());
    if (!file || !preferences) {
        PVLogging::error("Unable to find System Configuration plist to remove WebSieve");
        return false;
    }

    Dictionary services = lookUp(*preferences, "NetworkServices").dictionary();
    bool changed = false;
    for (auto& [identifier, service] : services) {
        const Value& proxies = service["Proxies"];
        if (proxies["HTTPProxy"].asString() != "127.0.0.1" ||
            proxies["HTTPPort"].asInteger() != 8228 || !proxies["HTTPEnable"].isTrue())
            continue;
        Dictionary patched = proxies.dictionary();
        put(patched, "HTTPEnable", 0);
        put(patched, "HTTPPort", Value());
        put(patched, "HTTPProxy", Value());
        Dictionary newService = service.dictionary();
        put(newService, "Proxies", std::move(patched));
        service = std::move(newService);
        changed = true;
    }
    if (!changed) {
        PVLogging::info("Incompatible Applications: WebSieve not enabled");
        return true;
    }
    put(*preferences, "NetworkServices", std::move(services));
    PVLogging::info("Incompatible Applications: WebSieve patch successful");
    if (auto written = plist::write(*file, *preferences); !written)
        PVLogging::error("Unable to write {}: {}", *file, written.error().description());
    return true;
}

} // namespace portavo
