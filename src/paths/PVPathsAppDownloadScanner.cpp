/*
 * Searches the system's "/Applications/" and the "Applications/" of the pather's homes once for
 * items with the extension "appdownload", and keeps the results for later queries. The scan and
 * the queries share one serial queue, so a query waits for a running scan, and neither may be
 * started from that queue, where sync() would wait for itself. Before the scan the system's set is
 * empty and a home has no entry.
 */
#include "paths/PVPathsAppDownloadScanner.h"

#include "copy/PVPathEnumerationProtocol.h"
#include "paths/PVPaths.h"
#include "sources/PVSystem_Daemon.h"
#include "sources/scanner/PVSystemScanner.h"

namespace portavo {

PVPathsAppDownloadScanner::PVPathsAppDownloadScanner(std::shared_ptr<PVPaths> pather,
                                                     const PVSystem_Daemon& system)
    : m_pather(std::move(pather)), m_longTermSystemIdentifier(system.longTermIdentifier()) {}

std::shared_ptr<PVSystem_Daemon> PVPathsAppDownloadScanner::system() const {
    return PVSystemScanner::sharedScanner().findSystemByLongTermIdentifier(
        m_longTermSystemIdentifier);
}

void PVPathsAppDownloadScanner::scanForApplications() {
    m_scanQueue.sync([this] {
        if (m_scanned)
            return;
        m_systemAppDownloadBundles = scanForApplicationsAt("/Applications/", Paths::WithinSystem);
        for (const Path& home : m_pather->allUserHomeDirectories())
            m_userAppDownloadBundles[home] =
                scanForApplicationsAt(home / "Applications/", Paths::RelativeToFolder);
        // Set even if the system has gone; the empty sets found then stand for good.
        m_scanned = true;
    });
}

PathSet PVPathsAppDownloadScanner::scanForApplicationsAt(const Path& folder, Paths form) const {
    const auto source = system();
    const auto enumerator =
        source ? source->filesystemEnumeratorAtRelativePath(folder, {}, true) : nullptr;

    PathSet bundles;
    while (enumerator && enumerator->hasNext()) {
        const auto entry = enumerator->nextObject();
        if (!entry || entry->extension() != "appdownload")
            continue;
        // The bundle counts as one item, so nothing inside it is listed.
        if (enumerator->isPreorderDirectory())
            enumerator->skipDescendants();
        // For the folder "/Applications/" and the entry "A.appdownload" the first form gives
        // "/Applications/A.appdownload/", the other "A.appdownload/".
        bundles.insert(
            (form == Paths::WithinSystem ? (folder / *entry).clamped() : *entry).asFolder());
    }
    return bundles;
}

PathSet PVPathsAppDownloadScanner::systemAppDownloadBundles() const {
    return m_scanQueue.sync([this] { return m_systemAppDownloadBundles; });
}

std::optional<PathSet> PVPathsAppDownloadScanner::userAppDownloadBundles(const Path& home) const {
    return m_scanQueue.sync([&] {
        const auto found = m_userAppDownloadBundles.find(home);
        return found != m_userAppDownloadBundles.end() ? std::optional(found->second)
                                                       : std::nullopt;
    });
}

} // namespace portavo
