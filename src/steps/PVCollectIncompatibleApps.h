#pragma once

#include "platform/base/Value.h"
#include "platform/files/Path.h"

#include <set>

namespace portavo {

class PVSystem_Daemon;

/// Finds the items of one system that the incompatible-software list names. Set it up and collect
/// on one thread; afterwards any thread may ask.
// TODO(steps): read the list and apply it.
class PVCollectIncompatibleApps {
public:
    /// With `quarantine`, collect() moves what it finds into the relocated items.
    PVCollectIncompatibleApps(const PVSystem_Daemon& /*system*/, int /*domain*/,
                              bool /*quarantine*/, bool /*isUpdate*/) {}

    void setAlternateQuarantineFolderLocation(const Path& /*root*/) {}
    void setAlternateListRoot(const Path& /*root*/) {}

    /// False if there is no list.
    bool collect() { return false; }

    /// As the system itself sees them.
    const std::set<Path>& foundFiles() const { return m_foundFiles; }
    bool isPathInIncompatibleApplicationsList(const Path& path) const {
        return m_foundFiles.contains(path.clamped());
    }
    /// A dictionary for each group of applications that was found.
    Array applicationData() const { return {}; }

private:
    std::set<Path> m_foundFiles;
};

} // namespace portavo
