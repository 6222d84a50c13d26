#pragma once

#include "utils/access/PVSystem_FileManager_DralOS.h"

#include <memory>

namespace portavo {

/// File access to a system that lies in one folder of this computer.
class PVSystem_FileManager_DiskBased : public PVSystem_FileManager_DralOS {
public:
    /// A PVSystem_FileManager_ROSV for the top of a system volume whose data volume is mounted.
    static std::shared_ptr<PVSystem_FileManager_DiskBased>
    appropriateDiskFileMangerForSystemRoot(const Path& root);

    explicit PVSystem_FileManager_DiskBased(const Path& root);

    PVRemoteFile pathToRemoteFile(const Path& path, Lookup lookup) override;
    Result<std::map<Path, PVResourceValues>>
    resourceValuesForKeys(const PVResourceKeys& keys, const std::vector<Path>& paths) override;
    std::map<Path, packages::BundleInfo>
    bundleInformationAtPaths(const std::vector<Path>& paths) override;

    std::optional<Path> slash() const override { return m_root; }
    std::optional<Path> userContentRoot() const override { return m_root; }
    std::optional<Path> userHomeRoot() const override { return userContentRoot(); }

    std::string_view className() const override { return "PVSystem_FileManager_DiskBased"; }

protected:
    /// Where the item with that clamped path lies.
    virtual Path locate(const Path& path) const;

private:
    const Path m_root;
};

} // namespace portavo
