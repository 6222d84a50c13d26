#pragma once

#include "paths/PVPathSet.h"
#include "platform/base/queues/Queue.h"
#include "sources/PVLongTermIdentifier.h"

#include <map>

namespace portavo {

class PVPaths;
class PVSystem_Daemon;

/// Lists the store's unfinished downloads in the "Applications" folders of a system and its homes.
/// Thread-safe.
class PVPathsAppDownloadScanner {
public:
    enum class Paths { WithinSystem, RelativeToFolder };

    PVPathsAppDownloadScanner(std::shared_ptr<PVPaths> pather, const PVSystem_Daemon& system);

    /// Null once it has gone.
    std::shared_ptr<PVSystem_Daemon> system() const;

    /// Does nothing the second time.
    void scanForApplications();
    PathSet scanForApplicationsAt(const Path& folder, Paths form) const;

    PathSet systemAppDownloadBundles() const;
    /// Relative to the home's "Applications" folder. None for a home that was not scanned.
    std::optional<PathSet> userAppDownloadBundles(const Path& home) const;

private:
    const std::shared_ptr<PVPaths> m_pather;
    const PVLongTermIdentifier m_longTermSystemIdentifier;
    const Queue m_scanQueue = Queue::serial("App Download Bundle Scanner");

    // Confined to the queue.
    bool m_scanned = false;
    PathSet m_systemAppDownloadBundles;
    std::map<Path, PathSet> m_userAppDownloadBundles;
};

} // namespace portavo
