#pragma once

#include "platform/base/values/Value.h"
#include "utils/access/PVSystem_FileManagerProtocol.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace portavo {

class PVSystem_Daemon_Windows;

/// The file access of a PC, which can open no file: it asks the agent about paths of the PC
/// ("C:\Data") and refuses what only a mounted file system can do. The paths are the PC's, as it
/// writes them.
///
/// Thread-safe. Each question blocks on the agent.
class PVSystem_FileManager_Windows final : public PVSystem_FileManagerProtocol {
public:
    /// The lowest version of the agent that answers questions about paths.
    static constexpr std::string_view pathInfoVersion = "2.1";

    explicit PVSystem_FileManager_Windows(const std::shared_ptr<PVSystem_Daemon_Windows>& system);

    /// Null once the PC has gone.
    std::shared_ptr<PVSystem_Daemon_Windows> system() const { return m_system.lock(); }

    /// By path as asked, the agent's properties of each that exists (PVWindowsPathSizeKey,
    /// PVWindowsPathFullPathKey, ...); a folder's size only when `sizeDirectories`. None when the
    /// agent could not be asked, or is too old to be.
    std::optional<Dictionary> propertiesForWindowsPaths(const std::vector<std::string>& paths,
                                                        bool sizeDirectories = false);
    bool windowsPathExists(const std::string& path);
    /// With the contents of a folder; 0 for a path that does not exist.
    std::uint64_t sizeForWindowsPath(const std::string& path);

    bool activate() override { return true; }
    void cleanup() override {}
    bool isFileSystemReady() const override { return true; }
    /// Not for a PC: throws.
    [[noreturn]] PVRemoteFile pathToRemoteFile(const Path& path, Lookup lookup) override;
    /// Not for a PC: throws.
    [[noreturn]] Result<std::map<Path, PVResourceValues>>
    resourceValuesForKeys(const PVResourceKeys& keys, const std::vector<Path>& paths) override;
    /// Not for a PC: throws.
    [[noreturn]] std::map<Path, packages::BundleInfo>
    bundleInformationAtPaths(const std::vector<Path>& paths) override;
    std::optional<Path> slash() const override { return std::nullopt; }
    std::optional<Path> userContentRoot() const override { return std::nullopt; }
    std::optional<Path> userHomeRoot() const override { return std::nullopt; }
    std::optional<std::string> productVersion() override { return std::nullopt; }
    std::optional<std::string> buildVersion() override { return std::nullopt; }
    std::string_view className() const override { return "PVSystem_FileManager_Windows"; }

    /// Whether an agent of that version answers questions about paths: its first two components
    /// must reach 2.1. A version of one component counts as N.0; none passes.
    static bool agentAnswersPathInfo(const std::optional<std::string>& version);

private:
    const std::weak_ptr<PVSystem_Daemon_Windows> m_system;
};

} // namespace portavo
