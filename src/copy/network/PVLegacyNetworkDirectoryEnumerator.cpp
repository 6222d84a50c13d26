#include "copy/network/PVLegacyNetworkDirectoryEnumerator.h"

#include "copy/network/PVNetworkSourceProxy.h"
#include "platform/files/Files.h"
#include "platform/packages/Bundle.h"
#include "utils/PVLegacyBundleInfo.h"
#include "utils/PVLogging.h"
#include "utils/access/PVSystem_FileManagerProtocol.h"

namespace portavo {

PVLegacyNetworkDirectoryEnumerator::PVLegacyNetworkDirectoryEnumerator(
    const std::shared_ptr<PVNetworkSourceProxy>& proxy,
    const std::shared_ptr<PVSystem_FileManagerProtocol>& fileSystem, const Path& relativePath)
    : m_proxy(proxy),
      m_fileSystem(fileSystem),
      m_startingPath(Path("/" + relativePath.string()).clamped().withoutTrailingSlash().string()) {
    const PVPathWithAttributes start(m_startingPath, attributesOf(m_startingPath));
    m_startingDeviceID = start.deviceID();
}

Dictionary PVLegacyNetworkDirectoryEnumerator::attributesOf(const std::string& path) const {
    const auto proxy = m_proxy.lock();
    if (!proxy)
        return {};
    return lookUp(proxy->itemAttributesAtPaths({Path(path)}), path).dictionary();
}

void PVLegacyNetworkDirectoryEnumerator::readCurrentDirectoryContents() {
    m_currentDirectoryEntries.clear();
    const auto proxy = m_proxy.lock();
    if (!proxy || !m_currentDirectory)
        return;
    const auto listing = proxy->childrenAtPath(Path(m_currentDirectory->pathname()), {});
    const std::vector<std::string> children =
        listing ? listing->strings() : std::vector<std::string>();
    if (children.empty())
        return;
    std::vector<Path> paths(children.begin(), children.end());
    m_currentDirectoryEntries =
        PVPathWithAttributes::sortedPaths(children, proxy->itemAttributesAtPaths(paths));
}

void PVLegacyNetworkDirectoryEnumerator::pushDirectoryStack() {
    m_directoryStack.push_back(
        {*m_currentDirectory, std::move(m_currentDirectoryEntries), m_currentPathInDirectoryIndex});
}

void PVLegacyNetworkDirectoryEnumerator::popDirectoryStack() {
    Level level = std::move(m_directoryStack.back());
    m_directoryStack.pop_back();
    m_currentDirectory = std::move(level.directory);
    m_currentDirectoryEntries = std::move(level.entries);
    m_currentPathInDirectoryIndex = level.index;
}

const PVPathWithAttributes* PVLegacyNetworkDirectoryEnumerator::current() const {
    if (m_currentIsDirectoryItself)
        return m_currentDirectory ? &*m_currentDirectory : nullptr;
    return m_currentPathInDirectory ? &*m_currentPathInDirectory : nullptr;
}

void PVLegacyNetworkDirectoryEnumerator::step() {
    if (std::exchange(m_currentDirectoryNeedsReading, false)) {
        readCurrentDirectoryContents();
        m_currentPathInDirectoryIndex = 0;
    }
    if (!m_currentDirectory) {
        m_currentDirectory.emplace(m_startingPath, attributesOf(m_startingPath));
        m_currentIsDirectoryItself = true;
        readCurrentDirectoryContents();
        m_currentPathInDirectoryIndex = 0;
        m_postOrderDirectory = false;
        return;
    }
    if (m_currentIsDirectoryItself && m_postOrderDirectory && !m_directoryStack.empty()) {
        popDirectoryStack();
        ++m_currentPathInDirectoryIndex;
    }
    if (m_currentPathInDirectoryIndex < m_currentDirectoryEntries.size()) {
        const PVPathWithAttributes& entry =
            m_currentDirectoryEntries[m_currentPathInDirectoryIndex];
        if (entry.isDirectory()) {
            PVPathWithAttributes directory = entry;
            pushDirectoryStack();
            m_currentDirectory = std::move(directory);
            m_currentIsDirectoryItself = true;
            m_postOrderDirectory = false;
            m_currentDirectoryNeedsReading = true;
        } else {
            m_currentPathInDirectory = entry;
            m_currentIsDirectoryItself = false;
            ++m_currentPathInDirectoryIndex;
        }
        return;
    }
    m_currentIsDirectoryItself = true;
    m_postOrderDirectory = true;
}

bool PVLegacyNetworkDirectoryEnumerator::isOnStartingDevice(
    const PVPathWithAttributes& entry) const {
    const auto device = entry.deviceID();
    return !device || !m_startingDeviceID || *device == *m_startingDeviceID;
}

std::optional<Path> PVLegacyNetworkDirectoryEnumerator::nextObject() {
    if (m_doneEnumerating)
        return std::nullopt;
    while (true) {
        step();
        const PVPathWithAttributes* entry = current();
        if (!entry)
            return std::nullopt;
        if (m_currentIsDirectoryItself && m_postOrderDirectory && m_directoryStack.empty() &&
            entry->pathname() == m_startingPath)
            m_doneEnumerating = true;
        const bool isReturned = m_allowCrossDeviceTraversal || isOnStartingDevice(*entry);
        if (isReturned || m_doneEnumerating) {
            const std::string_view base =
                m_startingPath == "/" ? std::string_view() : m_startingPath;
            std::string relative =
                entry->pathname().substr(std::min(entry->pathname().size(), base.size()));
            if (!relative.empty() && !relative.starts_with('/'))
                relative.insert(0, "/");
            return Path(relative);
        }
        if (isPreorderDirectory())
            skipDescendants();
    }
}

bool PVLegacyNetworkDirectoryEnumerator::isCurrentPathADirectory() const {
    const PVPathWithAttributes* entry = current();
    return entry && entry->isDirectory();
}

bool PVLegacyNetworkDirectoryEnumerator::isCurrentPathARegularFile() const {
    const PVPathWithAttributes* entry = current();
    return entry && entry->isRegularFile();
}

bool PVLegacyNetworkDirectoryEnumerator::isPreorderDirectory() const {
    return isCurrentPathADirectory() && m_currentIsDirectoryItself && !m_postOrderDirectory;
}

bool PVLegacyNetworkDirectoryEnumerator::isPostorderDirectory() const {
    return isCurrentPathADirectory() && m_currentIsDirectoryItself && m_postOrderDirectory;
}

std::uint64_t PVLegacyNetworkDirectoryEnumerator::filesystemSizeOfCurrentPath() {
    const PVPathWithAttributes* entry = current();
    return entry ? entry->fileSize() : 0;
}

void PVLegacyNetworkDirectoryEnumerator::skipDescendants() {
    if (!isPreorderDirectory())
        raise(Misuse::SkipOfNonPreorder);
    m_currentDirectoryNeedsReading = false;
    m_currentPathInDirectoryIndex = 0;
    m_currentDirectoryEntries.clear();
    m_postOrderDirectory = false;
}

PVSizeAndCount PVLegacyNetworkDirectoryEnumerator::skipDescendantsReturningSizeAndCount() {
    skipDescendants();
    const auto proxy = m_proxy.lock();
    return {proxy ? proxy->sizeForPaths({Path(m_currentDirectory->pathname())}) : 0, 0};
}

bool PVLegacyNetworkDirectoryEnumerator::isCurrentPathABundle() {
    if (isPostorderDirectory())
        raise(Misuse::BundleTestOfPostorder);
    if (!isCurrentPathADirectory())
        return false;
    const Path path(current()->pathname());
    if (files::isPresent(path))
        return packages::pathIsBundle(path);
    return packages::hasBundleExtension(path);
}

std::optional<packages::BundleInfo> PVLegacyNetworkDirectoryEnumerator::bundleInfoAtCurrentPath() {
    if (isPostorderDirectory())
        raise(Misuse::BundleInfoOfPostorder);
    const PVPathWithAttributes* entry = current();
    const auto proxy = m_proxy.lock();
    if (!entry || !proxy)
        return std::nullopt;
    const Path bundle(entry->pathname());
    const auto legacy = proxy->bundleInformationAtPath(bundle);
    Dictionary info =
        PV_legacyBundleInfoToCurrentBundleInfo(legacy ? legacy->dictionary() : Dictionary());
    const auto isComplete = [&] {
        return !lookUp(info, "BundleIdentifier").isNone() &&
               !lookUp(info, "KFBundleVersion").isNone();
    };
    const auto fileSystem = m_fileSystem.lock();
    if (!isComplete() && fileSystem) {
        for (const char* place : {"Contents/Info.plist", "Resources/Info.plist",
                                  "Support Files/Info.plist", "Info.plist"}) {
            const auto list = fileSystem->readDictionary(bundle / place);
            if (!list)
                continue;
            put(info, "BundleIdentifier", lookUp(*list, "KFBundleIdentifier"));
            for (const char* key :
                 {"KFBundleShortVersionString", "SourceVersion", "BuildVersion", "KFBundleVersion"})
                put(info, key, lookUp(*list, key));
            break;
        }
        if (!isComplete())
            PVLogging::error("Unable to obtain complete bundle information for path: {}", bundle);
    }
    if (fileSystem && bundle.parent().name() == "Applications" &&
        lookUp(info, "Wareshelf").isNone())
        put(info, "Wareshelf", fileSystem->exists(bundle / packages::Bundle::wareshelfReceipt));
    return packages::BundleInfo::fromDictionary(info);
}

} // namespace portavo
