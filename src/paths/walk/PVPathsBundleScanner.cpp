#include "paths/walk/PVPathsBundleScanner.h"

#include "copy/PVLocalDiskPathEnumerator.h"
#include "paths/PVPaths.h"
#include "platform/base/text/Localization.h"
#include "sources/PVSystem_Daemon.h"
#include "utils/PVLogging.h"

#include <future>

namespace portavo {

using packages::BundleVersion;

namespace {

constexpr std::string_view applicationsFolder = "/Applications/";
constexpr std::string_view wareshelfReason = "Skipping due to Wareshelf receipt in local bundle.";

bool isComparable(const BundleVersion& version) {
    return version.bundleVersion && version.shortVersionString;
}

/// A copy that states neither has no version to compare: it would compare equal to any, and so
/// hold back every copy of the source.
bool statesAVersion(const BundleVersion& version) {
    return version.bundleVersion || version.shortVersionString;
}

bool isNewer(const BundleVersion& remote, const BundleVersion& local) {
    return PVPathsBundleScanner::compareRemoteBundleVersion(remote, local) < 0;
}

std::string_view verb(bool migrate) {
    return migrate ? "Migrating" : "Skipping";
}

} // namespace

PVPathsBundleScanner::PVPathsBundleScanner(const PVPaths& pather, Path root)
    : m_pather(pather), m_root(std::move(root)) {}

void PVPathsBundleScanner::scanApplications() {
    std::lock_guard lock(m_scanMutex);
    if (m_scanned)
        return;
    auto local = std::async(std::launch::async, [this] { return scanLocalApplications(); });
    m_source = scanSourceApplications();
    m_local = local.get();
    m_scanned = true;
}

PVPathsBundleScanner::Applications PVPathsBundleScanner::scanLocalApplications() const {
    return bundlesFromEnumerator(
        PVLocalDiskPathEnumerator::create(m_root / applicationsFolder).get());
}

PVPathsBundleScanner::Applications PVPathsBundleScanner::scanSourceApplications() const {
    const auto source = m_pather.system();
    if (!source)
        return {};
    return bundlesFromEnumerator(
        source->filesystemEnumeratorAtRelativePath("/Applications", {}, false).get());
}

PVPathsBundleScanner::Applications
PVPathsBundleScanner::bundlesFromEnumerator(PVPathEnumerationProtocol* enumerator) const {
    Applications applications;
    while (enumerator && enumerator->hasNext() && !m_pather.isCancelled()) {
        const auto entry = enumerator->nextObject();
        if (!entry || !enumerator->isPreorderDirectory())
            continue;
        const Path location = (Path(applicationsFolder) / *entry).asFolder();
        if (!m_pather.isCurrentPathABundle(location, *enumerator))
            continue;

        const auto info = enumerator->bundleInfoAtCurrentPath();
        enumerator->skipDescendants();
        applications.locations.insert(location);
        if (!info || !info->identifier)
            continue;
        if (statesAVersion(info->version))
            applications.byIdentifier[*info->identifier][location] = info->version;
        if (info->isFromWareshelf)
            applications.wareshelfBundles.insert(*info->identifier);
    }
    return applications;
}

const PVPathsBundleScanner::Copies&
PVPathsBundleScanner::Applications::copiesOf(const std::string& identifier) const {
    static const Copies none;
    const auto found = byIdentifier.find(identifier);
    return found != byIdentifier.end() ? found->second : none;
}

std::weak_ordering PVPathsBundleScanner::compareRemoteBundleVersion(const BundleVersion& remote,
                                                                    const BundleVersion& local) {
    return local.compare(remote);
}

PVPathsBundleScanner::Decision
PVPathsBundleScanner::shouldMigrateBundle(const Identifier& identifier,
                                          const BundleVersion& version, const Path& location) {
    if (location.isBelow(applicationsFolder))
        return shouldMigrateApplicationBundle(identifier, version, location);
    return record(identifier, location,
                  isComparable(version) ? judgeByPath(version, location)
                                        : judgeInvalidBundle(location));
}

PVPathsBundleScanner::Decision PVPathsBundleScanner::shouldMigrateApplicationBundle(
    const Identifier& identifier, const BundleVersion& version, const Path& location) {
    scanApplications();
    return record(identifier, location,
                  identifier && isComparable(version)
                      ? judgeByIdentifier(*identifier, version, location)
                      : judgeInvalidBundle(location));
}

PVPathsBundleScanner::Verdict PVPathsBundleScanner::judgeByPath(const BundleVersion& version,
                                                                const Path& location) const {
    if (!files::isFolder(m_root / location))
        return {{.migrate = true}, "Migrating since no bundle exists at that local path."};
    const auto local = packages::Bundle::open(m_root / location);
    if (!local)
        return {{.migrate = false}, "Skipping because local resource is not a bundle."};
    if (local->hasWareshelfReceipt())
        return {{.migrate = false}, std::string(wareshelfReason)};
    // As in "/Applications", a copy that states no version holds nothing back.
    const BundleVersion localVersion = local->version();
    const bool migrate = !statesAVersion(localVersion) || isNewer(version, localVersion);
    return {{.migrate = migrate}, fmt::format("{} due to version comparison.", verb(migrate))};
}

PVPathsBundleScanner::Verdict PVPathsBundleScanner::judgeInvalidBundle(const Path& location) const {
    const bool migrate = !files::isFolder(m_root / location);
    std::string_view finding = "no local bundle exists";
    if (!migrate)
        finding = packages::pathIsBundle(m_root / location) ? "local resource is a bundle"
                                                            : "local resource is not a bundle";
    return {{.migrate = migrate},
            fmt::format("{} because the bundle is invalid (bundle ID or version is nil) and {}.",
                        verb(migrate), finding)};
}

PVPathsBundleScanner::Verdict PVPathsBundleScanner::judgeByIdentifier(const std::string& identifier,
                                                                      const BundleVersion& version,
                                                                      const Path& location) const {
    if (m_local.wareshelfBundles.contains(identifier))
        return {{.migrate = false}, std::string(wareshelfReason)};

    const Copies& localCopies = m_local.copiesOf(identifier);
    if (const auto inPlace = localCopies.find(location); inPlace != localCopies.end()) {
        const bool migrate = isNewer(version, inPlace->second);
        return {{.migrate = migrate},
                fmt::format("{} due to version comparison (local exists at same path).",
                            verb(migrate))};
    }
    if (localCopies.empty())
        return judgeUnknownApplication(location);
    if (localCopies.size() > 1)
        return {{.migrate = true},
                "Migrating due to multiple bundles existing with this ID on the local system"};

    const Copies& sourceCopies = m_source.copiesOf(identifier);
    if (sourceCopies.empty())
        return {{.migrate = false},
                "Skipping since this bundle ID was not previously known on the source machine"};
    if (sourceCopies.size() > 1)
        return {{.migrate = true},
                "Migrating to same relative location due to multiple source "
                "bundles with the same ID exist"};

    const auto& [localLocation, localVersion] = *localCopies.begin();
    const bool migrate = isNewer(version, localVersion);
    return {{.migrate = migrate, .presentInLocation = localLocation},
            fmt::format("{} due to version comparison (local bundle is at {}).", verb(migrate),
                        localLocation.withoutTrailingSlash())};
}

PVPathsBundleScanner::Verdict
PVPathsBundleScanner::judgeUnknownApplication(const Path& location) const {
    Verdict verdict{{.migrate = true}, "Migrating since no local bundle with this ID exists."};
    if (files::isPresent(m_root / location)) {
        const Path renamed = freeNameFor(location);
        verdict.decision.relocateToLocation = renamed;
        verdict.reason += fmt::format(" Had to be renamed due to collision. ({})", renamed);
    }
    return verdict;
}

/// The name must be free on the source too, whose other applications arrive in the same run.
Path PVPathsBundleScanner::freeNameFor(const Path& location) const {
    const std::string name = location.name();
    const std::size_t dot = std::min(name.find('.'), name.size());
    for (unsigned attempt = 1;; ++attempt) {
        const std::string number = attempt == 1 ? "" : fmt::format(" {}", attempt);
        Path candidate =
            location.parent() / fmt::format("{} {}{}/", name.substr(0, dot),
                                            localized("APPNAME_DISAMBIGUATION_TEXT", number),
                                            name.substr(dot));
        if (!files::isPresent(m_root / candidate) && !m_source.locations.contains(candidate))
            return candidate;
    }
}

PVPathsBundleScanner::Decision PVPathsBundleScanner::record(const Identifier& identifier,
                                                            const Path& location, Verdict verdict) {
    std::string sentence =
        fmt::format("Considering Migration of Bundle ID \"{}\" Location \"{}\": {}", identifier,
                    location.withoutTrailingSlash(), verdict.reason);
    PVLogging::info("{}", sentence);
    m_decisionLog.with([&](auto& log) { log.push_back(std::move(sentence)); });
    return std::move(verdict.decision);
}

} // namespace portavo
