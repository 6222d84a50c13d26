#pragma once

#include "platform/system/root/SystemVersion.h"
#include "utils/access/PVSystem_FileManagerProtocol.h"

namespace portavo {

/// What is common to the file access of every DralOS system, on a disk or on the network.
class PVSystem_FileManager_DralOS : public PVSystem_FileManagerProtocol {
public:
    static constexpr std::string_view systemVersionFile = SystemVersion::file;
    /// Holds a pristine copy of what the installer put on the data volume.
    static constexpr std::string_view dataTemplateFolder = "/System/Library/Templates/Data/";

    bool activate() override { return true; }
    void cleanup() override {}
    bool isFileSystemReady() const override { return true; }

    std::optional<std::string> productVersion() override;
    std::optional<std::string> buildVersion() override;

    /// Whether the file at `localPath` still has the contents that the system's data template has
    /// for `relativeTemplatePath`.
    bool matchesFileInDataTemplateWithPath(const Path& localPath, const Path& relativeTemplatePath);

private:
    std::optional<std::string> versionEntry(std::string_view key);
};

} // namespace portavo
