#include "sources/network/PVSystem_FileManager_Network.h"

#include "copy/PVSandboxTools.h"
#include "networking/PVNNetworkLog.h"
#include "platform/base/Exception.h"
#include "platform/base/Uuid.h"
#include "platform/packages/Bundle.h"
#include "sources/PVSystem_Daemon.h"
#include "utils/PVLegacyBundleInfo.h"

namespace portavo {

using FileManager = PVSystem_FileManager_Network;

namespace {

/// Tells this process's cache folders from those that earlier ones left.
const std::string& processToken() {
    static const std::string token = uuid::generate();
    return token;
}

std::string nextFolderName() {
    static std::atomic<std::uint64_t> counter = 0;
    return fmt::format("{}-{}", processToken(), ++counter);
}

Path cacheParent() {
    return PVSandboxTools::sandboxPathWithName(FileManager::cacheFolderName);
}

/// A process that ended cannot remove its folders: the next one's activations do. Those of this
/// process carry its token, so they stay; it costs one listing a connection.
void removeLeftoversOfEarlierProcesses(const Path& root) {
    const Path parent = root / cacheParent();
    const auto names = files::list(parent);
    if (!names)
        return;
    for (const std::string& name : *names)
        if (!name.starts_with(processToken()))
            (void)files::remove(parent / name);
}

files::Type legacyFileType(const Value& value) {
    static const std::map<std::string, files::Type, std::less<>> types{
        {"KTFileTypeDirectory", files::Type::Folder},
        {"KTFileTypeRegular", files::Type::File},
        {"KTFileTypeSymbolicLink", files::Type::Link},
        {"KTFileTypeSocket", files::Type::Socket},
        {"KTFileTypeCharacterSpecial", files::Type::Device},
        {"KTFileTypeBlockSpecial", files::Type::Device},
    };
    const auto name = value.asString();
    const auto found = name ? types.find(*name) : types.end();
    return found != types.end() ? found->second : files::Type::Unknown;
}

using LegacyAttribute = void (*)(PVResourceValues& values, const Value& value);

/// Keeps what `read` makes of the value in `field`: none when the value is of another kind.
template <auto field, auto read>
void keep(PVResourceValues& values, const Value& value) {
    values.*field = (value.*read)();
}

/// The oldest peers' names for what has a field in the resource values.
const std::map<std::string, LegacyAttribute, std::less<>>& legacyAttributes() {
    using Values = PVResourceValues;
    static const std::map<std::string, LegacyAttribute, std::less<>> attributes{
        {"KTFileSize", keep<&Values::totalFileSize, &Value::asUnsigned>},
        {"KTFileModificationDate", keep<&Values::contentModificationDate, &Value::asDate>},
        {"KTFileReferenceCount",
         [](Values& values, const Value& value) {
             if (auto count = value.asUnsigned())
                 values.linkCount = static_cast<std::uint32_t>(*count);
         }},
        {"KTFileDeviceIdentifier", keep<&Values::volumeIdentifier, &Value::asUnsigned>},
        {"KTFileSystemFileNumber", keep<&Values::inodeNumber, &Value::asUnsigned>},
        {"KTFileExtensionHidden", keep<&Values::hasHiddenExtension, &Value::asBool>},
        {"KTFileImmutable", keep<&Values::isSystemImmutable, &Value::asBool>},
        {"KTFileCreationDate", keep<&Values::creationDate, &Value::asDate>},
        {"KTFileType", [](Values& values,
                          const Value& value) { values.fileResourceType = legacyFileType(value); }},
    };
    return attributes;
}

} // namespace

FileManager::PVSystem_FileManager_Network(SourceProvider source)
    : m_source(std::move(source)), m_folderName(nextFolderName()) {}

FileManager::~PVSystem_FileManager_Network() {
    cleanup();
}

bool FileManager::activate() {
    const auto current = PVSystem_Daemon::currentSystem();
    const auto root = current ? current->path() : std::nullopt;
    if (root) {
        removeLeftoversOfEarlierProcesses(*root);
        // A new connection starts from an empty folder, so what an earlier one fetched is no
        // longer there; what the source said it lacks stays known. The top of an anchor cannot
        // be removed.
        m_anchor.set(std::nullopt);
        m_fileSystemReady = false;
        m_fetches.with([](Fetches& fetches) { fetches.completed.clear(); });
        // Each object has a folder of its own, so two sources, or a source and its replacement,
        // never read or remove each other's files.
        const Path folder = cacheParent() / m_folderName;
        if (PVSandboxTools::prepareSandboxForSystem(*root, folder)) {
            const Path cache = (*root / folder).asFolder();
            for (const char* name : {"var", "private", "etc"})
                (void)files::createFolders(cache / name);
            // Relative, so that they lead to the cache's own folders inside the anchor.
            (void)files::createLink(cache / "private/var", "../var");
            (void)files::createLink(cache / "private/etc", "../etc");
            if (auto anchor = files::Anchor::confine(cache)) {
                m_anchor.set(std::move(*anchor));
                m_localStorageArea.set(cache);
                PVNNetworkLog::info("Activating remote file system using {}", cache);
                m_fileSystemReady = true;
            } else {
                PVNNetworkLog::error("Cannot confine the remote file system at {}: {}", cache,
                                     anchor.error());
                (void)files::remove(cache);
            }
        }
    }
    if (!m_fileSystemReady)
        PVNNetworkLog::info("Failed to activate remote file system.");
    return m_fileSystemReady;
}

void FileManager::cleanup() {
    const auto cache = m_localStorageArea.get();
    if (!m_fileSystemReady || !cache)
        return;
    // The top of an anchor cannot be removed.
    m_anchor.set(std::nullopt);
    (void)files::remove(*cache);
}

std::optional<Path> FileManager::slash() const {
    return m_fileSystemReady ? m_localStorageArea.get() : std::nullopt;
}

PVRemoteFile FileManager::pathToRemoteFile(const Path& path, Lookup lookup) {
    PVRemoteFile file = determinePathToRemoteFile(path, lookup);
    PVNNetworkLog::verbose("RemoteFileSystem is {}: \"{}\" on sytem at \"{}\" yields \"{}\"",
                           m_fileSystemReady ? "on" : "off", path,
                           m_localStorageArea.get().value_or(Path()), file.localPath);
    return file;
}

bool FileManager::isCompletedFetch(const Fetches& fetches, const Path& remote) const {
    // The greatest completed path that does not sort after `remote` is the only candidate
    // above it among siblings; walking the parents keeps it exact.
    for (Path candidate = remote;; candidate = candidate.parent()) {
        if (fetches.completed.contains(candidate.withoutTrailingSlash()) ||
            fetches.completed.contains(candidate.asFolder()))
            return true;
        if (candidate.isRoot() || candidate.empty())
            return false;
    }
}

PVRemoteFile FileManager::determinePathToRemoteFile(const Path& path, Lookup lookup) {
    const auto cache = m_localStorageArea.get();
    if (!m_fileSystemReady || !cache)
        throw Exception("Network Filesystem Not Ready",
                        "determinePathToRemoteFile called when filesystem wasn't configured.");

    const Path remote = (Path("/") / path).clamped();
    PVRemoteFile file{.localPath = *cache / remote};
    if (lookup == Lookup::PathOnly)
        return file;
    const bool wantsFetch = lookup == Lookup::MakeAvailable && !remote.isRoot();

    const bool known = m_fetches.with([&](Fetches& fetches) {
        if (remote.isRoot() || isCompletedFetch(fetches, remote)) {
            file.exists = files::isPresent(file.localPath);
            return true;
        }
        return fetches.missing.contains(remote);
    });
    if (known || remote.isRoot())
        return file;

    (void)files::createFolders(file.localPath.parent());
    if (wantsFetch) {
        auto source = m_source ? m_source() : nullptr;
        file.exists = source && fetch(*source, remote, file.localPath);
    } else {
        file.exists = probe(remote);
    }
    return file;
}

bool FileManager::fetch(PVRemoteFileSource& source, const Path& remote, const Path& local) {
    // What lies there is not the source's: a folder made for a deeper fetch, or what a failed
    // copy left. The fetch brings the whole item, so what was fetched below it comes again.
    (void)files::removeIfPresent(local);
    m_fetches.with([&](Fetches& fetches) {
        std::erase_if(fetches.completed, [&](const Path& done) { return done.isBelow(remote); });
    });
    if (const Result<void> copied = source.copyPath(remote, local); !copied) {
        // Not remembered: the next question tries again.
        PVNNetworkLog::info("Could not fetch {}: {}", remote, copied.error());
        (void)files::removeIfPresent(local);
        return false;
    }
    const bool exists = files::isPresent(local);
    m_fetches.with([&](Fetches& fetches) {
        if (exists)
            fetches.completed.insert(remote);
        else
            fetches.missing.insert(remote);
    });
    return exists;
}

bool FileManager::probe(const Path& remote) {
    const auto reply = resourceValuesForKeys({PVResourceKey::ContentModificationDate}, {remote});
    // No answer is no fact: a path that could not be asked about is asked again next time.
    if (!reply)
        return false;
    bool exists = false;
    if (reply->size() == 1) {
        const auto& [key, values] = *reply->begin();
        // The source may spell a folder with or without its "/", and a question may leave it out,
        // as an account record's home does; only a question for a folder needs one.
        exists = key == remote ||
                 (key.withoutTrailingSlash() == remote.withoutTrailingSlash() &&
                  (!remote.hasTrailingSlash() || values.fileResourceType == files::Type::Folder));
    }
    if (!exists)
        m_fetches.with([&](Fetches& fetches) { fetches.missing.insert(remote); });
    return exists;
}

Result<std::map<Path, PVResourceValues>>
FileManager::resourceValuesForKeys(const PVResourceKeys& keys, const std::vector<Path>& paths) {
    auto source = m_source ? m_source() : nullptr;
    if (!source) {
        Error error(PlatformError::Unavailable, "The source is not connected.");
        PVNNetworkLog::info("(PVNPathInfoAction): request failed: {}", error);
        return fail(std::move(error));
    }
    if (source->protocolVersion() == 1) {
        auto old = source->legacyItemAttributes(paths);
        if (!old)
            return fail(old.error());
        return transformLegacyAttributeResults(*old);
    }
    auto answer = source->pathInformation(paths, keys);
    if (!answer)
        PVNNetworkLog::info("(PVNPathInfoAction): request failed: {}", answer.error());
    return answer;
}

std::map<Path, packages::BundleInfo>
FileManager::bundleInformationAtPaths(const std::vector<Path>& paths) {
    auto source = m_source ? m_source() : nullptr;
    if (source && source->protocolVersion() == 1) {
        if (auto old = source->legacyBundleInformation(paths))
            return transformLegacyBundleResults(*old);
        return {};
    }
    auto answer = source ? source->bundleInformation(paths)
                         : Result<std::map<Path, packages::BundleInfo>>(fail(
                               Error(PlatformError::Unavailable, "The source is not connected.")));
    if (!answer) {
        PVNNetworkLog::info("(PVNBundleInfoAction): request failed: {}", answer.error());
        return {};
    }
    return std::move(*answer);
}

std::map<Path, PVResourceValues>
FileManager::transformLegacyAttributeResults(const Dictionary& old) {
    std::map<Path, PVResourceValues> results;
    for (const auto& [path, attributes] : old) {
        PVResourceValues values;
        for (const auto& [name, value] : attributes.dictionary()) {
            if (const auto known = legacyAttributes().find(name); known != legacyAttributes().end())
                known->second(values, value);
            else
                values.otherAttributes.emplace(name, value);
        }
        results.emplace(Path(path), std::move(values));
    }
    return results;
}

std::map<Path, packages::BundleInfo>
FileManager::transformLegacyBundleResults(const Dictionary& old) {
    std::map<Path, packages::BundleInfo> results;
    for (const auto& [path, information] : old)
        if (information.is(Value::Kind::Dictionary))
            results.emplace(Path(path).asFolder(),
                            packages::BundleInfo::fromDictionary(
                                PV_legacyBundleInfoToCurrentBundleInfo(information.dictionary())));
    return results;
}

} // namespace portavo
