/*
 * Checks which bundles of the old computer are migrated and where they arrive. A test lays bundles
 * on the source, through onOld, and on the destination, and then makes a pather that compares the
 * two. destinationOf asks the resulting copiers where an item goes, so the tests judge the real
 * copying plan and not just the pather's lists. All bundles must be in place before makePather is
 * called.
 */
#include "copy/PVCopyEngineFileCopier.h"
#include "paths/PatherFixture.h"
#include "platform/packages/Bundle.h"

namespace portavo::test {
namespace {

class BundleDecision : public PatherFixture {
protected:
    // Writes the one version into both version fields. A version of none still makes a bundle, but
    // one that states no version, which differs from having no bundle at all.
    static void addBundle(const Path& path, std::optional<std::string> identifier,
                          std::optional<std::string> version, bool isFromWareshelf = false) {
        must(packages::Bundle::create(
            path, {std::move(identifier), {version, version}, isFromWareshelf}));
    }

    /// Where the copiers take an item of the source; none if it stays behind.
    static std::optional<Path> destinationOf(const Path& item, PVPaths& pather) {
        // Takes the first copier whose source holds the item and appends the rest of the path to
        // that copier's destination. The result is put in folder form, so expected paths end in a
        // slash.
        for (PVPathGrouping grouping : allPathGroupings) {
            for (const auto& copier : must(PVPathGroups::copiersForGrouping(grouping, pather))) {
                if (const auto rest = item.relativeTo(*copier->relativeSourcePath()))
                    return (copier->relativeDestinationPath().value() / *rest).asFolder();
            }
        }
        return std::nullopt;
    }
};

TEST_F(BundleDecision, OnlyANewerOrMissingBundleIsMigrated) {
    struct Case {
        Path bundle;
        std::optional<std::string> sourceVersion;
        std::optional<std::string> localVersion;
        bool migrates;
        bool isFromWareshelf = false;
    };
    for (const Path folder : {"/Applications/", "/Library/Plugins/"}) {
        // Versions compare by number: 1.10 is newer than 1.9, and 2 equals 2.0. The store's copy
        // on the destination stays even against version 9. A source without a version loses to a
        // stated one, yet still migrates where nothing is in its way.
        const Case cases[] = {
            {"Newer.app/", "1.10", "1.9", true},   {"Same.app/", "2", "2.0", false},
            {"Older.app/", "1", "2", false},       {"Absent.app/", "1", {}, true},
            {"Store.app/", "9", "1", false, true}, {"Invalid.app/", {}, "1", false},
            {"InvalidAbsent.app/", {}, {}, true},
        };
        for (const Case& each : cases) {
            const Path path = folder / each.bundle;
            // The path serves as identifier, so the two copies at one path match each other and no
            // other case.
            addBundle(onOld(path), path.string(), each.sourceVersion);
            // No local version means here that the destination has no such bundle.
            if (each.localVersion)
                addBundle(path, path.string(), each.localVersion, each.isFromWareshelf);
        }
        const auto pather = makePather();
        for (const Case& each : cases) {
            const Path path = folder / each.bundle;
            EXPECT_EQ(destinationOf(path, *pather),
                      each.migrates ? std::optional(path) : std::nullopt)
                << path.string();
            // The skip list must be the exact counterpart of the copiers: a bundle is either
            // copied or listed here, never both or neither.
            EXPECT_EQ(pather->allBundlesToSkip().contains(path), !each.migrates) << path.string();
        }
    }
}

TEST_F(BundleDecision, AnApplicationFollowsItsOnlyCopyOnTheDestination) {
    addBundle("/Applications/Art/Sketchpad.app", "org.example.Sketchpad", "1");
    addBundle("/Applications/Office/Ledger.app", "org.example.Ledger", "9");
    // Two source applications share the identifier of this one, so neither can claim it as its
    // counterpart: One.app keeps its own path, and version 9 does not hold it back.
    addBundle("/Applications/Local.app", "twice", "9");
    addBundle(onOld("/Applications/One.app"), "twice", "1");
    addBundle(onOld("/Applications/Two.app"), "twice", "1");
    const auto pather = makePather();

    EXPECT_EQ(destinationOf("/Applications/Sketchpad.app/", *pather),
              "/Applications/Art/Sketchpad.app/");
    EXPECT_EQ(destinationOf("/Applications/Ledger.app/", *pather), std::nullopt);
    EXPECT_EQ(destinationOf("/Applications/One.app/", *pather), "/Applications/One.app/");
    // Maps the destination's place to the source's. Ledger is listed although it is not copied, so
    // a redirection alone does not mean that a copy takes place.
    EXPECT_EQ(
        pather->allLocalRedirections(),
        (PVPaths::Redirections{{"/Applications/Art/Sketchpad.app/", "/Applications/Sketchpad.app/"},
                               {"/Applications/Office/Ledger.app/", "/Applications/Ledger.app/"}}));
}

TEST_F(BundleDecision, ACopyThatStatesNoVersionDoesNotHoldTheSourcesBack) {
    // The broken applications stay where they are: one at the same path has the source's arrive
    // beside it. Elsewhere a bundle is judged by its path, and the source's takes its place.
    must(packages::Bundle::create("/Applications/Tool.app", {"org.example.Tool", {}}));
    must(packages::Bundle::create("/Applications/Utilities/Meter.app", {"org.example.Meter", {}}));
    must(packages::Bundle::create("/Projects/Tools/Meter.app", {"org.example.Meter", {}}));
    addBundle(onOld("/Applications/Tool.app"), "org.example.Tool", "3");
    addBundle(onOld("/Applications/Meter.app"), "org.example.Meter", "3");
    addBundle(onOld("/Projects/Tools/Meter.app"), "org.example.Meter", "3.0");
    const auto pather = makePather();

    // The local Tool.app has the same path but no version to compare, so the source's copy gets a
    // new name. Meter.app lies elsewhere on the destination and leaves the source's path free.
    EXPECT_EQ(destinationOf("/Applications/Tool.app/", *pather),
              "/Applications/Tool (from old computer).app/");
    EXPECT_EQ(destinationOf("/Applications/Meter.app/", *pather), "/Applications/Meter.app/");
    EXPECT_EQ(destinationOf("/Projects/Tools/Meter.app/", *pather), "/Projects/Tools/Meter.app/");
    EXPECT_THAT(pather->allBundlesToSkip(), testing::IsEmpty());
}

TEST_F(BundleDecision, ADifferentApplicationOfTheSameNameIsSparedEvenInASubfolder) {
    addBundle(onOld("/Applications/Games/Chess.v2.app"), "org.example.Chess", "1");
    addBundle("/Applications/Games/Chess.v2.app", "net.other.Chess", "1");
    // The first free name is wanted: the plain suffix is taken here on the destination and number
    // 2 on the source, which leaves 3. The suffix goes before the first dot, so ".v2.app" stays
    // whole.
    addBundle("/Applications/Games/Chess (from old computer).v2.app", "third", "1");
    addBundle(onOld("/Applications/Games/Chess (from old computer 2).v2.app"), "fourth", "1");

    EXPECT_EQ(destinationOf("/Applications/Games/Chess.v2.app/", *makePather()),
              "/Applications/Games/Chess (from old computer 3).v2.app/");
}

TEST_F(BundleDecision, AFolderNamedLikeApplicationsIsJudgedByItsOwnPaths) {
    addBundle(onOld("/Applications Old/Tool.app"), "org.example.Tool", "1");
    // Newer than the source's version 1, so it would hold that back if "/Applications Old" were
    // mistaken for the applications folder.
    addBundle("/Applications/Tool.app", "org.example.Tool", "2");
    const auto pather = makePather();

    EXPECT_EQ(destinationOf("/Applications Old/Tool.app/", *pather), "/Applications Old/Tool.app/");
    EXPECT_THAT(pather->allLocalRedirections(), testing::IsEmpty());
}

} // namespace
} // namespace portavo::test
