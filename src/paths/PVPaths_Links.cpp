#include "paths/PVPaths.h"
#include "paths/PVPathsCache.h"
#include "paths/settings/PVConfMigrator.h"
#include "platform/files/Files.h"
#include "platform/files/LinkManifest.h"
#include "utils/PVLogging.h"
#include "utils/access/PVSystem_FileManagerProtocol.h"

namespace portavo {

struct PVPaths::LinkManifests {
    PathSet firmlinks;
    Redirections syntheticSymlinks;
    PathSet syntheticDirectories;
};

namespace {

constexpr std::string_view firmlinkManifest = "/usr/share/firmlinks";
constexpr std::string_view syntheticConfiguration = "/private/etc/synthetic.conf";

Path fallbackFirmlinkManifest() {
    return files::exists(firmlinkManifest) ? firmlinkManifest
                                           : PVConfMigrator::confMigratorDirectory() / "firmlinks";
}

std::vector<files::ManifestLink> linksIn(const Path& manifest) {
    auto links = files::readLinkManifest(manifest);
    if (links)
        return *std::move(links);
    PVLogging::error("Unable to read the link manifest {}: {}", manifest, links.error());
    return {};
}

} // namespace

PVPaths::LinkManifests PVPaths::loadAllLinkManifests() const {
    PVLogging::info("Firmlinks: Loading firmlink manifest");
    const auto fileSystem = sourceFileSystem();
    const auto fetch = [&](const Path& path) {
        return fileSystem ? fileSystem->makeAvailable(path) : std::nullopt;
    };
    const Path manifest = fetch(firmlinkManifest).value_or(fallbackFirmlinkManifest());
    PVLogging::info("Firmlinks: Manifest found at: {}", manifest);
    const auto configuration = fetch(syntheticConfiguration);
    if (configuration)
        PVLogging::info("Synthetic Symlinks: Manifest found at: {}", configuration);

    LinkManifests links;
    for (const auto& link : linksIn(manifest))
        links.firmlinks.insert(link.path.asFolder());
    PVLogging::info("Firmlinks: Loaded {} firmlinks", links.firmlinks.size());
    if (!configuration)
        return links;

    for (const auto& link : linksIn(*configuration)) {
        if (link.target)
            links.syntheticSymlinks[link.path] = link.target->asFolder();
        else
            links.syntheticDirectories.insert(link.path.asFolder());
    }
    PVLogging::info("Synthetic Symlinks: Loaded {} symlinks", links.syntheticSymlinks.size());
    PVLogging::info("Synthetic Symlinks: Loaded {} directories", links.syntheticDirectories.size());
    return links;
}

const PVPaths::LinkManifests& PVPaths::linkManifests() const {
    return m_cache->remember(PVPathsCache::Key<LinkManifests>{"linkManifests"},
                             [this] { return loadAllLinkManifests(); });
}

const PathSet& PVPaths::allFirmlinkPaths() const {
    return linkManifests().firmlinks;
}

const PVPaths::Redirections& PVPaths::allSyntheticSymlinkPaths() const {
    return linkManifests().syntheticSymlinks;
}

const PathSet& PVPaths::allSyntheticDirectoryPaths() const {
    return linkManifests().syntheticDirectories;
}

} // namespace portavo
