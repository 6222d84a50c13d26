#pragma once

#include "copy/PVPathEnumerationProtocol.h"
#include "copy/network/PVPathWithAttributes.h"

#include <memory>
#include <optional>
#include <vector>

namespace portavo {

class PVNetworkSourceProxy;
class PVSystem_FileManagerProtocol;

/// Walks a tree of an older computer on the network, which cannot walk for us: a listing and an
/// attributes request for each folder, with a stack of the folders it is inside. Entering a folder
/// costs requests, so it is no fast walk. The start is its first and last entry, as "".
/// For one thread, as the protocol says.
class PVLegacyNetworkDirectoryEnumerator : public PVPathEnumerationProtocol {
public:
    PVLegacyNetworkDirectoryEnumerator(
        const std::shared_ptr<PVNetworkSourceProxy>& proxy,
        const std::shared_ptr<PVSystem_FileManagerProtocol>& fileSystem, const Path& relativePath);

    bool allowCrossDeviceTraversal() const { return m_allowCrossDeviceTraversal; }
    void setAllowCrossDeviceTraversal(bool allow) { m_allowCrossDeviceTraversal = allow; }

    std::optional<Path> nextObject() override;
    bool hasNext() const override { return !m_doneEnumerating; }
    bool supportsFastEnumeration() const override { return false; }

    bool isCurrentPathADirectory() const override;
    bool isCurrentPathARegularDirectory() const override { return isCurrentPathADirectory(); }
    bool isCurrentPathARegularFile() const override;
    bool isPreorderDirectory() const override;
    bool isPostorderDirectory() const override;
    std::uint64_t filesystemSizeOfCurrentPath() override;

    bool isCurrentPathABundle() override;
    bool isCurrentPathAPlatformBinary() override { return false; }
    std::optional<packages::BundleInfo> bundleInfoAtCurrentPath() override;

    void skipDescendants() override;
    /// The count stays 0: an older source tells only the size.
    PVSizeAndCount skipDescendantsReturningSizeAndCount() override;

private:
    struct Level {
        PVPathWithAttributes directory;
        std::vector<PVPathWithAttributes> entries;
        std::size_t index = 0;
    };

    void readCurrentDirectoryContents();
    void pushDirectoryStack();
    void popDirectoryStack();
    /// One step of the walk.
    void step();
    bool isOnStartingDevice(const PVPathWithAttributes& entry) const;
    const PVPathWithAttributes* current() const;
    Dictionary attributesOf(const std::string& path) const;

    std::weak_ptr<PVNetworkSourceProxy> m_proxy;
    std::weak_ptr<PVSystem_FileManagerProtocol> m_fileSystem;
    bool m_allowCrossDeviceTraversal = false;
    bool m_postOrderDirectory = false;
    bool m_doneEnumerating = false;
    bool m_currentDirectoryNeedsReading = false;
    /// A directory path, with its trailing "/".
    std::string m_startingPath;
    std::optional<std::uint64_t> m_startingDeviceID;
    std::vector<Level> m_directoryStack;
    std::optional<PVPathWithAttributes> m_currentDirectory;
    std::vector<PVPathWithAttributes> m_currentDirectoryEntries;
    /// The current entry; the directory's own entries are currentDirectory itself.
    std::optional<PVPathWithAttributes> m_currentPathInDirectory;
    bool m_currentIsDirectoryItself = false;
    std::size_t m_currentPathInDirectoryIndex = 0;
};

} // namespace portavo
