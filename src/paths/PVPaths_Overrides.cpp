#include "paths/PVPaths.h"
#include "paths/PVPathsCache.h"
#include "paths/settings/PVConfMigrator.h"
#include "paths/settings/PVConfMigratorRule.h"
#include "platform/base/Exception.h"
#include "platform/base/text/Text.h"
#include "platform/base/values/PropertyList.h"
#include "platform/files/Files.h"
#include "service/protocol/PVRequestEnums.h"
#include "sources/PVSystem_Daemon.h"

namespace portavo {

namespace {

using Overrides = std::map<PVPathOverrideType, PathSet>;

bool appliesTo(PVConfMigratorRuleContext context, PVRequestType type) {
    switch (context) {
    case PVConfMigratorRuleContext::OSInstall:
        return type == PVRequestType::OSUpgrade;
    case PVConfMigratorRuleContext::MigrationOnly:
        return type == PVRequestType::Traditional;
    case PVConfMigratorRuleContext::SoftwareUpdate:
        return type == PVRequestType::SoftwareUpdate;
    default:
        return true;
    }
}

/// A link to a folder is no folder: the walk meets "/etc" as a file.
Path spelledAsOnThisComputer(const Path& path) {
    const auto status = files::status(path);
    return status && status->isFolder() ? path.asFolder() : path;
}

Overrides readOverrides(PVRequestType requestType) {
    // Without these lists the source's accounts would be migrated over this computer's.
    const auto lists = plist::readDictionary(PVPaths::pathOverridesPlistPath());
    if (!lists)
        throw Exception("InternalInconsistencyException",
                        "Unreadable PathOverrides: " + lists.error().description());

    Overrides overrides;
    for (const auto& [type, entries] : *lists) {
        PathSet& paths = overrides[PVPathOverrideType(text::leadingInteger(type))];
        for (const Value& entry : entries.array()) {
            const auto context =
                PVConfMigratorRuleContext(entry["context"].asUnsigned().value_or(0));
            if (const auto path = entry["path"].asString(); path && appliesTo(context, requestType))
                paths.insert(spelledAsOnThisComputer(*path));
        }
    }
    return overrides;
}

} // namespace

Path PVPaths::pathOverridesPlistPath() {
    Path path = PVConfMigrator::confMigratorDirectory() / "PathOverrides.plist";
    if (!files::exists(path))
        throw Exception("InternalInconsistencyException", "Missing PathOverrides...");
    return path;
}

const PathSet& PVPaths::pathOverridesOfType(PVPathOverrideType type) const {
    static const PathSet none;
    const Overrides& overrides =
        m_cache->remember(PVPathsCache::Key<Overrides>{"pathOverridesOfType"},
                          [this] { return readOverrides(m_migrationType); });
    const auto found = overrides.find(type);
    return found != overrides.end() ? found->second : none;
}

const PathSet& PVPaths::systemFilesFromMigrationData() const {
    return pathOverridesOfType(PVPathOverrideType::SystemFiles);
}

const PathSet& PVPaths::preservePathsFromMigrationData() const {
    return pathOverridesOfType(PVPathOverrideType::Preserve);
}

const PathSet& PVPaths::doNotSearchPathsFromMigrationData() const {
    return pathOverridesOfType(PVPathOverrideType::DoNotSearch);
}

const PathSet& PVPaths::systemCachePathsFromMigrationData() const {
    return pathOverridesOfType(PVPathOverrideType::SystemCaches);
}

const PathSet& PVPaths::legacyServerPathsFromMigrationData() const {
    return pathOverridesOfType(PVPathOverrideType::LegacyServer);
}

const PathSet& PVPaths::mixedLegacyServerPathsFromMigrationData() const {
    return pathOverridesOfType(PVPathOverrideType::MixedLegacyServer);
}

PathSet PVPaths::relevantLegacyServerPaths() const {
    const auto source = system();
    PathSet paths;
    if (!source)
        return paths;
    if (source->isLegacyServerInstall())
        addAll(paths, legacyServerPathsFromMigrationData());
    if (source->isLegacyServerInstall() || source->isMixedLegacyServerInstall())
        addAll(paths, mixedLegacyServerPathsFromMigrationData());
    return paths;
}

const PathSet& PVPaths::allDoNotScanPaths() const {
    return m_cache->remember(PVPathsCache::Key<PathSet>{"allDoNotScanPaths"}, [this] {
        PathSet paths = systemCachePathsFromMigrationData();
        addAll(paths, doNotSearchPathsFromMigrationData());
        addAll(paths, allConfMigratorCopyPaths());
        addAll(paths, allConfMigratorKillPaths());
        return paths;
    });
}

const PathSet& PVPaths::platformBinaryExceptions() {
    static const auto& folders =
        *new PathSet{"/System/Library/Assets/",   "/System/Library/PreinstalledAssets/",
                     "/System/Library/AssetsV2/", "/System/Library/PreinstalledAssetsV2/",
                     "/System/Library/Speech/",   "/private/var/db/KernelExtensionManagement/"};
    return folders;
}

} // namespace portavo
