/*
 * Turns the enumerator's entries into nested folder nodes, kept as a stack. A folder's pre-order
 * entry pushes a node, and its post-order entry pops that node and has the one above absorb it.
 * Regular files, bundles and user folders sized whole go both to the node on top and to the
 * preliminary classifier. A folder that is dealt with unentered sets a flag, so that its
 * post-order entry closes no node.
 */
#include "paths/walk/PVPathsWalk.h"

#include "copy/PVPathEnumerationProtocol.h"
#include "paths/PVPaths.h"
#include "service/protocol/PVRequestEnums.h"
#include "utils/PVLogging.h"

namespace portavo {

namespace {

using List = PVListedPaths::List;

/// Items that mean something only on the computer that made them.
bool isIgnored(const Path& entry) {
    // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole string is the name.
    // "/" gives an empty name, which is not ignored.
    const std::string_view path = entry.string();
    const std::string_view name = path.substr(path.rfind('/') + 1);
    return name == ".DS_Store" || name.starts_with(".PV.gul.") ||
           (name.starts_with("boot.efi.") && name.ends_with(".im4m"));
}

} // namespace

PVPathsWalk::PVPathsWalk(PVPaths& pather, PVPathEnumerationProtocol& enumerator,
                         PVPathsDirectoryClassifier& preliminary, UserFolders userFolders)
    : m_pather(pather),
      m_enumerator(enumerator),
      m_preliminary(preliminary),
      m_userFolders(userFolders) {
    // The node without a folder stays at the bottom, so current() has a node to answer throughout
    // the walk.
    m_nodes.push_back(std::make_unique<PVPathsDirectoryClassifier>(pather, std::nullopt));
}

Result<std::unique_ptr<PVPathsDirectoryClassifier>> PVPathsWalk::run() {
    while (m_enumerator.hasNext() && !m_pather.isCancelled()) {
        if (const auto entry = m_enumerator.nextObject())
            TRY(visit(*entry));
    }

    // Entering "/" and then "/a/" makes three nodes, and their two post-order entries bring the
    // count back to one. A higher count means a folder was never closed.
    const bool isBackAtTop = m_nodes.size() == 1;
    if (!isBackAtTop)
        PVLogging::error(
            "The file system enumeration did not finish with appropriate end-time parameters");
    // A cancelled walk usually stops with folders open, so this is asked before the walk is called
    // failed.
    if (m_pather.isCancelled())
        return fail(pathsError(PVPathsError::Canceled));
    if (!isBackAtTop)
        return fail(pathsError(PVPathsError::WalkFailed));
    // Leaves a null pointer in the stack, which a second run would dereference.
    return std::move(m_nodes.front());
}

Result<void> PVPathsWalk::visit(const Path& relativeEntry) {
    // The enumerator may spell the top of the source as the empty path.
    const Path entry = relativeEntry.isAbsolute() ? relativeEntry : Path("/") / relativeEntry;
    // Comes before the kind of entry is asked for, so an ignored folder loses both its entries and
    // the stack stays balanced.
    if (isIgnored(entry))
        return {};

    if (!m_enumerator.isCurrentPathADirectory())
        visitFile(entry);
    else if (m_enumerator.isPreorderDirectory())
        visitFolder(entry.asFolder());
    else if (m_enumerator.isPostorderDirectory())
        return leave(entry.asFolder());
    return {};
}

void PVPathsWalk::visitFile(const Path& file) {
    // Sockets, devices and the like are not counted, but their folder may no longer be handed on
    // as one path, which would take them along.
    if (!m_enumerator.isCurrentPathARegularFile()) {
        current().noteDoNotScanPath();
        PVLogging::info("Pather: Detected non-regular file, avoiding: \"{}\"", file);
        return;
    }
    const PVSizeAndCount amount{m_enumerator.filesystemSizeOfCurrentPath(), 1};
    current().addFile(file, amount);
    m_preliminary.addFile(file, amount);
}

void PVPathsWalk::visitFolder(const Path& folder) {
    const auto lists = m_pather.listedPaths().membershipOf(folder);
    // The order of the tests decides: a folder on both the incompatible and the skipped list is
    // counted as incompatible.
    if (lists.in(List::Incompatible))
        return current().addIncompatibleAppsFile(folder, sizeAndSkipContents());
    if (m_pather.isCurrentPathABundle(folder, m_enumerator))
        return visitBundle(folder);
    if (lists.in(List::Skipped) || !m_enumerator.isCurrentPathARegularDirectory()) {
        skipContents();
        return current().noteDoNotScanPath();
    }

    // The folder has no node yet, so this marks the one above it.
    if (lists.in(List::Firmlink))
        current().setDoNotCoalesce();
    if (!canSizeWhole(folder))
        return enter(folder, lists);
    // One path stands for the whole tree, while the amount counts what is inside it.
    const PVSizeAndCount amount = sizeAndSkipContents();
    current().addUserFile(folder, amount);
    m_preliminary.addUserFile(folder, amount);
}

void PVPathsWalk::visitBundle(const Path& bundle) {
    const bool isPlatformBinary =
        m_enumerator.isCurrentPathAPlatformBinary() &&
        !PVPaths::isPathContainedInPathList(bundle, PVPaths::platformBinaryExceptions());
    // A bundle without readable information is still recorded, with empty information.
    const auto info = m_enumerator.bundleInfoAtCurrentPath().value_or(packages::BundleInfo());

    // An upgrade moves bundles instead of copying them, so their size is of no use.
    PVSizeAndCount amount;
    if (isUpgradeOrSoftwareUpdate(m_pather.migrationType()))
        skipContents();
    else
        amount = sizeAndSkipContents();

    current().addBundle(info, bundle, amount, isPlatformBinary);
    m_preliminary.addBundle(info, bundle, amount, isPlatformBinary);
}

// A skipped path at or below the folder forces the walk to enter it; sized whole, the folder would
// bring that path along.
bool PVPathsWalk::canSizeWhole(const Path& folder) const {
    // A folder that is sized whole is copied whole, with any home or account record inside it.
    return m_userFolders == UserFolders::SizeWhole && m_pather.shouldContainOnlyUserData(folder) &&
           !holdsPathAtOrBelow(m_pather.listedPaths().skippedPaths(), folder);
}

void PVPathsWalk::enter(const Path& folder, PVListedPaths::Membership lists) {
    m_nodes.push_back(std::make_unique<PVPathsDirectoryClassifier>(m_pather, folder));
    // The new node is on top by now, so this marks the folder itself, unlike the firmlink case.
    if (lists.in(List::System))
        current().setDoNotCoalesce();
    m_preliminary.setDirectory(folder);
}

Result<void> PVPathsWalk::leave(const Path& folder) {
    // Clears the flag as it reads it, so one skipped folder uses up exactly one post-order entry.
    if (std::exchange(m_skipsPostorder, false))
        return {};
    // At the top node directory() is empty and equals no folder, so a stray post-order entry fails
    // here instead of popping the last node.
    if (current().directory() != folder) {
        PVLogging::error("The file system enumeration encountered an invalid post-order directory");
        return fail(pathsError(PVPathsError::WalkFailed));
    }

    // Taken out before the pop, which would otherwise destroy it; after the pop current() is the
    // parent.
    const auto child = std::move(m_nodes.back());
    m_nodes.pop_back();
    current().absorbChildClassifier(std::move(*child));
    m_preliminary.setDirectory(current().directory());
    return {};
}

void PVPathsWalk::skipContents() {
    m_skipsPostorder = true;
    m_enumerator.skipDescendants();
}

PVSizeAndCount PVPathsWalk::sizeAndSkipContents() {
    m_skipsPostorder = true;
    return m_enumerator.skipDescendantsReturningSizeAndCount();
}

} // namespace portavo
