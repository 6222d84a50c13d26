#pragma once

#include "paths/PVPathsListeners.h"
#include "platform/base/Guarded.h"
#include "platform/base/queues/Clock.h"
#include "sources/PVLongTermIdentifier.h"
#include "utils/PVSizeAndCount.h"

#include <map>
#include <memory>

namespace portavo {

class PVPathEnumerationProtocol;
class PVSystem_Daemon;

/// Sizes each top-level folder of one home, and its loose items, in a single walk. Folders count
/// only what is in them, and what is never copied counts nowhere.
///
/// Set it up and walk on one thread; afterwards any thread may ask.
class PVPathsUserHomeScanner {
public:
    using Clients = Guarded<std::vector<std::shared_ptr<PVPathsPreliminaryUserSizeCallback>>>;

    PVPathsUserHomeScanner(Path relativeHomePath, const PVSystem_Daemon& system);

    const Path& path() const { return m_path; }
    /// Null once it has gone.
    std::shared_ptr<PVSystem_Daemon> system() const;
    /// They hear the growing total every six seconds of the walk.
    void setUpdateClients(std::weak_ptr<const Clients> clients) {
        m_updateClients = std::move(clients);
    }

    /// A missing home counts as empty.
    void processUserHome();

    /// The names of the top-level folders, each ending in "/".
    std::vector<std::string> allTopLevelContents() const;
    /// Of one of those, or without a name of the loose items and the hidden folders but the trash.
    PVSizeAndCount sizeAndCountOfDirectory(const std::optional<std::string>& name) const;
    /// Null if the home cannot be walked.
    std::unique_ptr<PVPathEnumerationProtocol> allFilesEnumerator() const;

private:
    void visitFolder(const std::string& name, PVPathEnumerationProtocol& enumerator);
    void add(PVSizeAndCount amount);
    void reportTotalIfDue();

    const Path m_path;
    const PVLongTermIdentifier m_longTermSystemIdentifier;
    std::weak_ptr<const Clients> m_updateClients;
    std::map<std::string, PVSizeAndCount> m_topLevelFolders;
    PVSizeAndCount m_looseItems;

    // During the walk.
    /// The entry of the top-level folder that the walk is in, if any.
    std::pair<const std::string, PVSizeAndCount>* m_openFolder = nullptr;
    std::uint64_t m_totalSize = 0;
    Clock::TimePoint m_lastReport;
};

} // namespace portavo
