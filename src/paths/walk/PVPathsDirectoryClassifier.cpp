#include "paths/walk/PVPathsDirectoryClassifier.h"

#include "paths/PVPaths.h"
#include "paths/walk/PVPathsBundleScanner.h"
#include "platform/packages/Bundle.h"
#include "utils/PVLogging.h"

namespace portavo {

namespace {

using enum PVPathCategory;
using List = PVListedPaths::List;

struct Prefix {
    Path folder;
    PVPathCategory category;
};

/// Longest first, so that the first match is the closest.
const std::array<Prefix, 9>& prefixes() {
    static const auto& table = *new std::array<Prefix, 9>{{
        {"/Library/Preferences/DirectoryService", LibraryPreferencesDirectoryService},
        {"/System/Library/PrivateFrameworks", SystemLibraryPrivateFrameworks},
        {"/Library/Server/Previous", LegacyServer},
        {"/Incompatible Software", IncompatibleApps},
        {"/Library/Preferences", LibraryPreferences},
        {"/Library/Server", Server},
        {"/Applications", Applications},
        {"/Library", Library},
        {"/", Slash},
    }};
    return table;
}

std::optional<PVPathCategory> categoryOfFolder(const Path& folder) {
    for (const Prefix& prefix : prefixes()) {
        if (folder.isAtOrBelow(prefix.folder))
            return prefix.category;
    }
    return std::nullopt;
}

/// There is only one writer, so this need not be one indivisible step.
void increase(std::atomic<std::uint64_t>& counter, std::uint64_t amount) {
    counter.store(counter.load(std::memory_order_relaxed) + amount, std::memory_order_relaxed);
}

void moveAll(std::vector<Path>& from, std::vector<Path>& to) {
    // Moving the shorter list keeps a long one from being moved again at every level above it.
    if (from.size() > to.size())
        from.swap(to);
    to.insert(to.end(), std::move_iterator(from.begin()), std::move_iterator(from.end()));
}

} // namespace

PVPathsDirectoryClassifier::PVPathsDirectoryClassifier(PVPaths& pather,
                                                       std::optional<Path> directory, Mode mode)
    : m_pather(pather), m_mode(mode), m_directory(std::move(directory)) {
    setupActiveClassification();
}

void PVPathsDirectoryClassifier::setDirectory(std::optional<Path> directory) {
    m_directory = std::move(directory);
    setupActiveClassification();
}

void PVPathsDirectoryClassifier::setupActiveClassification() {
    const auto category = m_directory ? categoryOfFolder(*m_directory) : Slash;
    if (!category)
        PVLogging::error("Warning: Couldn't classify user data path: {}", m_directory);
    m_activeCategory = category.value_or(Slash);
    if (m_activeCategory == Server && m_pather.listedPaths().isLegacyServerInstall())
        m_activeCategory = LegacyServer;
}

void PVPathsDirectoryClassifier::addFile(const Path& path, PVSizeAndCount amount) {
    const auto lists = membershipOf(path);
    if (lists.in(List::Incompatible))
        addIncompatibleAppsFile(path, amount);
    else if (lists.in(List::Claimed))
        m_containsConfMigratorClaimedFiles = true;
    else if (lists.in(List::System))
        addSystemFile(path, amount.size);
    else if (lists.in(List::Printer))
        addPrinterFile(path, amount);
    else
        add(userCategoryFor(lists), path, amount);

    if (m_pather.listedPaths().hasDoNotCoalescePrefix(path))
        setDoNotCoalesce();
}

void PVPathsDirectoryClassifier::addBundle(const packages::BundleInfo& info, const Path& location,
                                           PVSizeAndCount amount, bool isPlatformBinary) {
    const auto lists = membershipOf(location);
    if (lists.in(List::Incompatible)) {
        addIncompatibleAppsFile(location, amount);
    } else if (lists.in(List::Claimed)) {
        m_containsConfMigratorClaimedFiles = true;
    } else if (lists.in(List::System)) {
        addSystemFile(location, amount.size);
    } else if (isPlatformBinary) {
        PVLogging::info(
            "Pather: Platform Binary detected on source, treating as system file: \"{}\"",
            location.withoutTrailingSlash());
        addSystemFile(location, amount.size);
    } else if (lists.in(List::Printer)) {
        addPrinterFile(location, amount);
    } else {
        addUnlistedBundle(info, location, amount);
    }
}

void PVPathsDirectoryClassifier::addUnlistedBundle(const packages::BundleInfo& info,
                                                   const Path& location, PVSizeAndCount amount) {
    const auto scanner = m_pather.bundleScanner();
    const auto decision =
        scanner ? scanner->shouldMigrateBundle(info.identifier, info.version, location)
                : PVPathsBundleScanner::Decision();
    const auto& presentIn = decision.presentInLocation;

    if (!decision.migrate) {
        m_skippedBundles.push_back(location);
        if (presentIn && !membershipOf(*presentIn).in(List::System))
            m_pather.addLocalRedirectPath(*presentIn, location);
        return;
    }

    addUserFile(location, amount);
    if (presentIn && *presentIn != location) {
        m_pather.addRedirectPath(location, *presentIn);
        m_pather.addLocalRedirectPath(*presentIn, location);
    } else if (decision.relocateToLocation) {
        m_pather.addRedirectPath(location, *decision.relocateToLocation);
        // Copied along with its folder, it would keep its name and replace what has that name.
        setDoNotCoalesce();
    }
}

void PVPathsDirectoryClassifier::addSystemFile(const Path& path, std::uint64_t size) {
    add(System, path, {size, 1});
}

void PVPathsDirectoryClassifier::addPrinterFile(const Path& path, PVSizeAndCount amount) {
    add(Printers, path, amount);
}

void PVPathsDirectoryClassifier::addIncompatibleAppsFile(const Path& path, PVSizeAndCount amount) {
    add(IncompatibleApps, path, amount);
}

void PVPathsDirectoryClassifier::addUserFile(const Path& path, PVSizeAndCount amount) {
    add(userCategoryFor(membershipOf(path)), path, amount);
}

void PVPathsDirectoryClassifier::add(PVPathCategory category, const Path& path,
                                     PVSizeAndCount amount) {
    if (m_mode == Mode::Normal)
        contentsOf(category).paths.push_back(path);
    count(category, amount);
}

void PVPathsDirectoryClassifier::count(PVPathCategory category, PVSizeAndCount amount) {
    increase(contentsOf(category).size, amount.size);
    increase(contentsOf(category).count, amount.count);
}

void PVPathsDirectoryClassifier::absorbChildClassifier(PVPathsDirectoryClassifier&& child) {
    if (child.m_doNotCoalesce || !coalesce(child))
        merge(child);
}

bool PVPathsDirectoryClassifier::coalesce(const PVPathsDirectoryClassifier& child) {
    const Path& folder = child.m_directory.value();
    if (child.containsOnlySystemFiles()) {
        const PVSizeAndCount amount = child.amountOf(System);
        if (child.directoryMembership().in(List::LegacyServer))
            add(LegacyServer, folder, amount);
        else
            add(System, folder, {amount.size, amount.count + 1});
    } else if (child.containsOnlyUserFiles()) {
        addUserFile(folder, child.totalUserData());
    } else if (child.containsOnlyPrinterFiles()) {
        addPrinterFile(folder, child.amountOf(Printers));
    } else if (child.containsOnlyLegacyServerFiles()) {
        const PVSizeAndCount amount = child.amountOf(LegacyServer);
        addUserFile(folder, {.size = amount.size});
        count(LegacyServer, {.count = amount.count});
    } else {
        return false;
    }
    return true;
}

void PVPathsDirectoryClassifier::merge(PVPathsDirectoryClassifier& child) {
    const auto take = [&](PVPathCategory from, PVPathCategory into) {
        moveAll(child.contentsOf(from).paths, contentsOf(into).paths);
        count(into, child.amountOf(from));
    };
    const bool isLegacyServerChild = child.directoryMembership().in(List::LegacyServer);

    take(Printers, Printers);
    take(System, isLegacyServerChild ? LegacyServer : System);
    for (const Prefix& prefix : prefixes())
        take(prefix.category, isLegacyServerChild ? LegacyServer : prefix.category);
    moveAll(child.m_skippedBundles, m_skippedBundles);

    m_containsConfMigratorClaimedFiles |= child.m_containsConfMigratorClaimedFiles;
    m_containsDoNotScanPaths |= child.m_containsDoNotScanPaths;
    m_doNotCoalesce |= child.m_doNotCoalesce;
}

/// Whether the categories hold all there is in the folder.
bool PVPathsDirectoryClassifier::isFullyClassified() const {
    return !m_containsConfMigratorClaimedFiles && !m_containsDoNotScanPaths &&
           m_skippedBundles.empty();
}

bool PVPathsDirectoryClassifier::containsOnlySystemFiles() const {
    return isFullyClassified() && totalUserFiles() == 0 && holdsNone(Printers) &&
           (!holdsNone(System) || directoryMembership().in(List::System));
}

bool PVPathsDirectoryClassifier::containsOnlyUserFiles() const {
    if (!isFullyClassified() || !holdsNone(System) || !holdsNone(Printers) ||
        !holdsNone(IncompatibleApps) || !holdsNone(LegacyServer))
        return false;
    if (totalUserFiles() > 0)
        return true;
    const auto lists = directoryMembership();
    return !lists.in(List::System) && !lists.in(List::Printer) && !lists.in(List::Claimed);
}

bool PVPathsDirectoryClassifier::containsOnlyPrinterFiles() const {
    return isFullyClassified() && totalUserFiles() == 0 && holdsNone(System) &&
           (!holdsNone(Printers) || directoryMembership().in(List::Printer));
}

bool PVPathsDirectoryClassifier::containsOnlyLegacyServerFiles() const {
    return isFullyClassified() && holdsNone(System) && holdsNone(Printers) &&
           !holdsNone(LegacyServer) && paths(LegacyServer).size() == totalUserFiles();
}

const std::vector<Path>& PVPathsDirectoryClassifier::paths(PVPathCategory category) const {
    return m_contents[static_cast<std::size_t>(category)].paths;
}

PVPathsDirectoryClassifier::Contents&
PVPathsDirectoryClassifier::contentsOf(PVPathCategory category) {
    return m_contents[static_cast<std::size_t>(category)];
}

PVSizeAndCount PVPathsDirectoryClassifier::amountOf(PVPathCategory category) const {
    const Contents& contents = m_contents[static_cast<std::size_t>(category)];
    return {contents.size.load(std::memory_order_relaxed),
            contents.count.load(std::memory_order_relaxed)};
}

PVSizeAndCount PVPathsDirectoryClassifier::totalUserData() const {
    PVSizeAndCount total;
    for (const Prefix& prefix : prefixes())
        total += amountOf(prefix.category);
    return total;
}

std::size_t PVPathsDirectoryClassifier::totalUserFiles() const {
    std::size_t total = 0;
    for (const Prefix& prefix : prefixes())
        total += paths(prefix.category).size();
    return total;
}

std::uint64_t PVPathsDirectoryClassifier::totalFiles() const {
    return (totalUserData() + amountOf(System) + amountOf(Printers)).count;
}

PVListedPaths::Membership PVPathsDirectoryClassifier::membershipOf(const Path& path) const {
    return m_pather.listedPaths().membershipOf(path);
}

PVListedPaths::Membership PVPathsDirectoryClassifier::directoryMembership() const {
    return m_directory ? membershipOf(*m_directory) : PVListedPaths::Membership();
}

PVPathCategory PVPathsDirectoryClassifier::userCategoryFor(PVListedPaths::Membership lists) const {
    return lists.in(List::LegacyServer) ? LegacyServer : m_activeCategory;
}

} // namespace portavo
