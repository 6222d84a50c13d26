#include "accounts/PVDralUser_Daemon.h"
#include "platform/base/text/Text.h"
#include "platform/files/Files.h"
#include "sources/PVSystem_Daemon.h"
#include "utils/PVLogging.h"
#include "utils/access/PVSystem_FileManagerProtocol.h"

namespace portavo {

namespace attribute = directory::attribute;

namespace {

constexpr std::uint32_t firstPersonalUid = 501;

/// On a split system the homes lie on the data volume, not below the system's own root.
std::optional<Path> homeRootOf(const PVSystem_Daemon& system) {
    const auto fileSystem = system.fileSystem();
    auto root = fileSystem ? fileSystem->userHomeRoot() : std::nullopt;
    return root ? root : system.path();
}

/// Of "<home_dir><url>file://localhost/a</url><path></path></home_dir>", the text of one of the
/// inner elements.
std::optional<std::string> innerElement(const std::string& xml, std::string_view name) {
    const std::vector<std::string> parts = text::split(xml, ">");
    const std::size_t closingTagLength = name.size() + 2;
    std::optional<std::string> contents;
    for (std::size_t i = 1; i + 3 < parts.size(); i += 2) {
        const std::string& opening = parts[i];
        const std::string& rest = parts[i + 1];
        if (!opening.empty() && opening.substr(1) == name && rest.size() >= closingTagLength)
            contents = rest.substr(0, rest.size() - closingTagLength);
    }
    return contents;
}

} // namespace

std::optional<Path> PVDralUser_Daemon::relativeHomeDir() const {
    const auto recorded = firstString(attribute::nfsHomeDirectory);
    return recorded ? homeNamedBy(*recorded) : std::nullopt;
}

std::optional<Path> PVDralUser_Daemon::homeNamedBy(std::string_view recorded) {
    if (recorded.empty())
        return std::nullopt;
    const Path home = (Path("/") / recorded).clamped().asFolder();
    return home.isAtOrBelow("/var") ? Path("/private") / home : home;
}

bool PVDralUser_Daemon::homeDirIsRedirected() const {
    const Path home = relativeHomeDir().value_or(Path());
    return uid() >= firstPersonalUid && !home.isBelow("/Users") && !home.isBelow("/dev");
}

bool PVDralUser_Daemon::dontNeedToCopyUserHome() const {
    return !homeDirToBeCopiedByMigration() && !cryptwell();
}

bool PVDralUser_Daemon::portableHomeUser() const {
    return !backing()->valueForKey(attribute::copyTimestamp).isNone();
}

std::optional<Path> PVDralUser_Daemon::currentAbsolutePathToHomeDir() const {
    const HomeSearch search = m_homeSearch.get();
    return search.isComplete ? search.home : absoluteHomeOn(daemonSourceSystem().get());
}

std::optional<Path> PVDralUser_Daemon::absoluteHomeOn(const PVSystem_Daemon* source) const {
    const HomeSearch search = m_homeSearch.get();
    if (search.isComplete || (source && source->isNetworkSystem()))
        return search.home;
    const auto root = source ? homeRootOf(*source) : std::nullopt;
    auto home = root ? searchHome(*root) : std::nullopt;
    m_homeSearch.set({.isComplete = true, .home = home});
    return home;
}

std::optional<Path> PVDralUser_Daemon::searchHome(const Path& root) const {
    const auto home = relativeHomeDir();
    if (!home || home->isRoot())
        return std::nullopt;
    if (!home->isAtOrBelow("/Volumes") && files::isPresent(root / *home))
        return root / *home;

    Path alternate = root / cryptwellAlternateHomeDirPath(*home);
    if (!cryptwell() || !files::isPresent(alternate))
        return std::nullopt;
    PVLogging::verbose("Found an active encrypted home for {} at {}", fullName(), alternate);
    m_usesAlternateHome = true;
    return alternate;
}

bool PVDralUser_Daemon::shouldCopyHomeFrom(const PVSystem_Daemon* source) const {
    const auto home = relativeHomeDir();
    if (!home || home->isBelow("/dev") || !source)
        return false;
    if (source->isNetworkSystem())
        return true;
    if (homeDirIsRedirected() && home->isBelow("/Volumes"))
        return false;
    const auto absoluteHome = absoluteHomeOn(source);
    if (!absoluteHome || files::isLink(*absoluteHome))
        return false;
    if (source->systemType() != PVSystemType::ArchiveAndInstall && home->isBelow("/Users"))
        return !source->slashUsersIsASymlink();
    return true;
}

bool PVDralUser_Daemon::cryptwell() const {
    return cryptwellImagePath().has_value();
}

std::optional<Path> PVDralUser_Daemon::cryptwellImagePath() const {
    const auto description = firstString(attribute::homeDirectory);
    const auto address = description ? innerElement(*description, "url") : std::nullopt;
    const auto url = address ? Url::parse(*address) : std::nullopt;
    if (!url || !url->isFile())
        return std::nullopt;
    return url->path.clamped();
}

Path PVDralUser_Daemon::cryptwellAlternateHomeDirPath(const Path& home) {
    return (home.parent() / ("." + home.name())).asFolder();
}

std::optional<Path> PVDralUser_Daemon::cryptwellAlternateHomeDirPath() const {
    const auto home = relativeHomeDir();
    return home ? std::optional(cryptwellAlternateHomeDirPath(*home)) : std::nullopt;
}

} // namespace portavo
