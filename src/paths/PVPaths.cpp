/*
 * Builds a pather for one source system and an optional comparison system, and keeps what others
 * register with it: delegates and redirections. It remembers the systems both as the objects it
 * was given and by long-term identifier; the identifier finds the current object, and comparing
 * the two tells whether the pather is out of date. Delegate lists and redirection tables are
 * changed inside with(). The static functions at the end are plain set arithmetic and touch no
 * pather.
 */
#include "paths/PVPaths.h"

#include "paths/PVPathsCache.h"
#include "paths/settings/PVConfMigrator.h"
#include "paths/walk/PVPathsDirectoryClassifier.h"
#include "service/protocol/PVRequestEnums.h"
#include "sources/PVSystem_Daemon.h"
#include "sources/scanner/PVSystemScanner.h"
#include "utils/PVLogging.h"

#include <algorithm>

namespace portavo {

namespace {

// Compares addresses, so one call removes a delegate however often it was added, and a delegate
// that is not in the list changes nothing.
template <typename Delegate>
void removeFrom(std::vector<std::shared_ptr<Delegate>>& list, const Delegate* delegate) {
    std::erase_if(list, [&](const auto& member) { return member.get() == delegate; });
}

std::optional<PVLongTermIdentifier> identifierOf(const PVSystem_Daemon* system) {
    return system ? std::optional(system->longTermIdentifier()) : std::nullopt;
}

} // namespace

std::shared_ptr<PVPaths> PVPaths::create(std::shared_ptr<PVSystem_Daemon> system,
                                         std::shared_ptr<PVSystem_Daemon> comparisonSystem,
                                         PVRequestType migrationType) {
    if (migrationType == PVRequestType::Unknown) {
        PVLogging::error("Pather cannot be initialized with undefined Request Type!");
        return nullptr;
    }
    // Has to come before the construction, because the constructor dereferences the system. The
    // comparison system may be null.
    if (!system)
        return nullptr;
    std::shared_ptr<PVPaths> pather(
        new PVPaths(std::move(system), std::move(comparisonSystem), migrationType));
    // Waits until the constructor has returned, because the rules are drawn from the complete
    // pather.
    pather->m_confMigrator->synthesizeLegacyServerRulesFromPather(*pather);
    return pather;
}

// The parameters are moved from at once, so the later initialisers read m_initialSystem and
// m_initialComparisonSystem instead. Members are initialised in the order of their declaration,
// not of this list, so those two must stay declared ahead of what reads them. The preliminary
// classifier is handed *this while the pather is still being built.
PVPaths::PVPaths(std::shared_ptr<PVSystem_Daemon> system,
                 std::shared_ptr<PVSystem_Daemon> comparisonSystem, PVRequestType migrationType)
    : m_migrationType(migrationType),
      m_initialSystem(std::move(system)),
      m_initialComparisonSystem(std::move(comparisonSystem)),
      m_systemLongTermIdentifier(m_initialSystem->longTermIdentifier()),
      m_comparisonSystemLongTermIdentifier(identifierOf(m_initialComparisonSystem.get())),
      m_confMigrator(
          std::make_unique<PVConfMigrator>(*m_initialSystem, m_initialComparisonSystem.get())),
      m_cache(std::make_unique<PVPathsCache>(m_initialSystem->path())),
      m_listedPaths(std::make_unique<PVListedPaths>()),
      m_preliminaryClassifier(std::make_unique<PVPathsDirectoryClassifier>(
          *this, "/", PVPathsDirectoryClassifier::Mode::Statistical)) {}

PVPaths::~PVPaths() = default;

// Unless the scanner is to be avoided, the result is looked up anew at each call. It can be null
// once the system has gone, so callers check it and should hold on to one result for work that
// belongs together.
std::shared_ptr<PVSystem_Daemon> PVPaths::system() const {
    if (m_avoidUsingSystemScanner)
        return m_initialSystem;
    return PVSystemScanner::sharedScanner().findSystemByLongTermIdentifier(
        m_systemLongTermIdentifier);
}

std::shared_ptr<PVSystem_Daemon> PVPaths::comparisonSystem() const {
    // No identifier means that no comparison system was given, so this returns null without asking
    // the scanner.
    if (m_avoidUsingSystemScanner || !m_comparisonSystemLongTermIdentifier)
        return m_initialComparisonSystem;
    return PVSystemScanner::sharedScanner().findSystemByLongTermIdentifier(
        *m_comparisonSystemLongTermIdentifier);
}

std::shared_ptr<PVSystem_FileManagerProtocol> PVPaths::sourceFileSystem() const {
    const auto source = system();
    return source ? source->fileSystem() : nullptr;
}

// Compares objects, not identifiers: a system that went away and was found again as a new object
// makes the pather stale, even though its identifier is the same. When the scanner is avoided,
// both comparisons hold trivially and only m_cancel counts.
bool PVPaths::patherIsStale() const {
    return m_cancel || system() != m_initialSystem ||
           comparisonSystem() != m_initialComparisonSystem;
}

void PVPaths::addPreliminaryUserSizeDelegate(
    std::shared_ptr<PVPathsPreliminaryUserSizeCallback> delegate) {
    m_preliminaryUserSizeDelegates->with([&](auto& list) { list.push_back(std::move(delegate)); });
}

void PVPaths::removePreliminaryUserSizeDelegate(
    const PVPathsPreliminaryUserSizeCallback* delegate) {
    m_preliminaryUserSizeDelegates->with([&](auto& list) { removeFrom(list, delegate); });
}

void PVPaths::addPreliminarySizeDelegate(
    std::shared_ptr<PVPathsPreliminaryPathGroupSizeCallback> delegate, PVPathGrouping grouping) {
    // The first delegate for a grouping creates its list. The list shares ownership, so a delegate
    // lives at least until it is removed.
    m_preliminaryPathGroupSizeDelegates.with(
        [&](auto& lists) { lists[grouping].push_back(std::move(delegate)); });
}

void PVPaths::removePreliminarySizeDelegate(const PVPathsPreliminaryPathGroupSizeCallback* delegate,
                                            PVPathGrouping grouping) {
    m_preliminaryPathGroupSizeDelegates.with([&](auto& lists) {
        // Uses find() and not [], so that removing from a grouping nobody listens to does not
        // create an empty list.
        if (const auto found = lists.find(grouping); found != lists.end())
            removeFrom(found->second, delegate);
    });
}

void PVPaths::addProgressInfoDelegate(
    std::shared_ptr<PVPathsProgressInfoDelegateProtocol> delegate) {
    m_progressInfoDelegates.with([&](auto& list) { list.push_back(std::move(delegate)); });
}

void PVPaths::removeProgressInfoDelegate(const PVPathsProgressInfoDelegateProtocol* delegate) {
    m_progressInfoDelegates.with([&](auto& list) { removeFrom(list, delegate); });
}

void PVPaths::sendProgressMessage(const std::optional<std::string>& key,
                                  const std::vector<std::string>& arguments) const {
    for (const auto& delegate : m_progressInfoDelegates.get())
        delegate->pathingProgressFormatKey(key, arguments);
}

void PVPaths::addRedirectPath(const Path& source, const Path& destination) {
    m_allRedirections.with([&](Redirections& redirections) { redirections[source] = destination; });
}

// Matches the whole path, spelling included: a redirected folder says nothing about the items
// below it. The destination is returned as a copy.
std::optional<Path> PVPaths::redirectForSourcePath(const Path& source) const {
    return m_allRedirections.with([&](const Redirections& redirections) {
        const auto found = redirections.find(source);
        return found != redirections.end() ? std::optional(found->second) : std::nullopt;
    });
}

// Keyed the other way round from addRedirectPath(): the destination comes first and finds the
// source. A second source for the same destination replaces the first.
void PVPaths::addLocalRedirectPath(const Path& destination, const Path& source) {
    m_allLocalRedirections.with(
        [&](Redirections& redirections) { redirections[destination] = source; });
}

// For /a/b/c the set holds the item itself and the folders b and a, but not the root. The root is
// in the result only if the path itself comes out as the root.
PathSet PVPaths::pathAndAllParents(const Path& path) {
    const Path standardized = path.clamped();
    PathSet paths{standardized};
    for (Path folder = standardized.parent(); !folder.empty() && !folder.isRoot();
         folder = folder.parent())
        paths.insert(folder);
    return paths;
}

bool PVPaths::isItemSetInPathList(const PathSet& items, const PathSet& list) {
    return std::ranges::any_of(items, [&](const Path& item) { return list.contains(item); });
}

// Looks up the path and its parents, so the cost grows with the depth of the path and not with a
// walk over the list. An entry for the folder b covers /a/b/c, if spelled as parent() spells it;
// an entry for /a/b/c/d does not. An entry for the root covers nothing below it.
bool PVPaths::isPathContainedInPathList(const Path& path, const PathSet& list) {
    return isItemSetInPathList(pathAndAllParents(path), list);
}

} // namespace portavo
