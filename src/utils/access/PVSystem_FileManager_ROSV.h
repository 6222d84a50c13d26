#pragma once

#include "utils/access/PVSystem_FileManager_DiskBased.h"

namespace portavo {

/// File access to a system that is split into a read-only system volume and a data volume.
class PVSystem_FileManager_ROSV final : public PVSystem_FileManager_DiskBased {
public:
    PVSystem_FileManager_ROSV(const Path& systemRoot, const Path& dataRoot);

    std::optional<Path> userContentRoot() const override { return m_dataRoot; }
    std::string_view className() const override { return "PVSystem_FileManager_ROSV"; }

private:
    Path locate(const Path& path) const override;

    const Path m_dataRoot;
};

} // namespace portavo
