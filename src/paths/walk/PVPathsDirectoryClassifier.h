#pragma once

#include "paths/PVPathCategory.h"
#include "paths/walk/PVListedPaths.h"
#include "utils/PVSizeAndCount.h"

#include <atomic>
#include <optional>
#include <vector>

namespace portavo {

namespace packages {
struct BundleInfo;
}

/// One folder of the pather's walk, with everything below it sorted into categories. When the walk
/// leaves the folder its parent absorbs it: as one path if all it holds is of one kind
/// ("coalescing"), and else item by item. The node that has no folder ends as the classification.
///
/// For the classifier queue, except that any thread may read the figures at any time.
class PVPathsDirectoryClassifier {
public:
    enum class Mode {
        Normal,
        /// Counts, but keeps no paths other than the skipped bundles.
        Statistical,
    };

    /// The pather must outlive the node.
    PVPathsDirectoryClassifier(PVPaths& pather, std::optional<Path> directory,
                               Mode mode = Mode::Normal);

    const std::optional<Path>& directory() const { return m_directory; }
    /// User data is counted in the category of this folder from now on.
    void setDirectory(std::optional<Path> directory);

    // These find the item's category.
    void addFile(const Path& path, PVSizeAndCount amount);
    void addBundle(const packages::BundleInfo& info, const Path& location, PVSizeAndCount amount,
                   bool isPlatformBinary = false);

    // These are told it.
    void addSystemFile(const Path& path, std::uint64_t size);
    void addPrinterFile(const Path& path, PVSizeAndCount amount);
    void addIncompatibleAppsFile(const Path& path, PVSizeAndCount amount);
    void addUserFile(const Path& path, PVSizeAndCount amount);

    // Either keeps this folder and all those above it from being coalesced.
    void noteDoNotScanPath() { m_containsDoNotScanPaths = true; }
    void setDoNotCoalesce() { m_doNotCoalesce = true; }

    void absorbChildClassifier(PVPathsDirectoryClassifier&& child);

    bool containsOnlySystemFiles() const;
    bool containsOnlyUserFiles() const;
    bool containsOnlyPrinterFiles() const;
    bool containsOnlyLegacyServerFiles() const;

    const std::vector<Path>& paths(PVPathCategory category) const;
    const std::vector<Path>& skippedBundles() const { return m_skippedBundles; }
    PVSizeAndCount amountOf(PVPathCategory category) const;
    /// Of the categories that go by folder.
    PVSizeAndCount totalUserData() const;
    /// How many paths those categories hold, which after coalescing is fewer than they count.
    std::size_t totalUserFiles() const;
    /// The items of all categories.
    std::uint64_t totalFiles() const;

private:
    struct Contents {
        /// A walk meets no path twice, so a list does for a set.
        std::vector<Path> paths;
        std::atomic<std::uint64_t> size = 0;
        std::atomic<std::uint64_t> count = 0;
    };

    void setupActiveClassification();
    PVListedPaths::Membership membershipOf(const Path& path) const;
    PVListedPaths::Membership directoryMembership() const;
    PVPathCategory userCategoryFor(PVListedPaths::Membership lists) const;
    bool isFullyClassified() const;
    bool holdsNone(PVPathCategory category) const { return paths(category).empty(); }
    Contents& contentsOf(PVPathCategory category);

    void add(PVPathCategory category, const Path& path, PVSizeAndCount amount);
    void count(PVPathCategory category, PVSizeAndCount amount);
    void addUnlistedBundle(const packages::BundleInfo& info, const Path& location,
                           PVSizeAndCount amount);
    bool coalesce(const PVPathsDirectoryClassifier& child);
    void merge(PVPathsDirectoryClassifier& child);

    PVPaths& m_pather;
    const Mode m_mode;
    std::optional<Path> m_directory;
    PVPathCategory m_activeCategory = PVPathCategory::Slash;
    std::array<Contents, pathCategoryCount> m_contents;
    std::vector<Path> m_skippedBundles;
    bool m_containsConfMigratorClaimedFiles = false;
    bool m_containsDoNotScanPaths = false;
    bool m_doNotCoalesce = false;
};

} // namespace portavo
