#pragma once

#include "platform/base/Guarded.h"
#include "platform/base/values/Value.h"
#include "platform/files/Anchor.h"
#include "utils/access/PVSystem_FileManager_DralOS.h"

#include <atomic>
#include <functional>
#include <memory>
#include <set>

namespace portavo {

/// What the remote file cache asks of the source computer. Every call blocks while the source
/// answers, and may come from any thread.
class PVRemoteFileSource {
public:
    virtual ~PVRemoteFileSource() = default;

    /// 1 for the oldest peers, which answer attributes and bundles in their own vocabulary.
    virtual std::uint64_t protocolVersion() const = 0;
    /// Brings the source's file or whole tree to `local`, which does not exist. Success with
    /// nothing at `local` means that the source has no such item.
    virtual Result<void> copyPath(const Path& remote, const Path& local) = 0;
    /// Keyed by the paths as the source spells them, a folder possibly without its "/". A missing
    /// item has no entry, and the type always comes.
    virtual Result<std::map<Path, PVResourceValues>>
    pathInformation(const std::vector<Path>& paths, const PVResourceKeys& keys) = 0;
    virtual Result<std::map<Path, packages::BundleInfo>>
    bundleInformation(const std::vector<Path>& paths) = 0;

    // The oldest peers: dictionaries from path strings to their answers.
    virtual Result<Dictionary> legacyItemAttributes(const std::vector<Path>& paths) = 0;
    virtual Result<Dictionary> legacyBundleInformation(const std::vector<Path>& paths) = 0;
};

/// The file access of a computer on the network. It has no volume: a cache folder of this
/// computer stands for the source's root, and files are fetched into it, at their own paths, as
/// they are asked for. Existence is asked of the source, and what is missing is remembered.
///
/// Each object has a folder of its own below "PVRemoteFileSystemCache", anchored so that the
/// source's links cannot lead out of it. Thread-safe; a call blocks while the source answers.
class PVSystem_FileManager_Network final : public PVSystem_FileManager_DralOS {
public:
    /// The folder below the staging area that holds every object's cache.
    static constexpr std::string_view cacheFolderName = "PVRemoteFileSystemCache";
    using SourceProvider = std::function<std::shared_ptr<PVRemoteFileSource>()>;

    /// `source` is asked each time, since the connection behind it comes and goes; it may answer
    /// null.
    explicit PVSystem_FileManager_Network(SourceProvider source);
    ~PVSystem_FileManager_Network() override;

    /// Prepares the cache folder afresh, for each connection: what an earlier one fetched is
    /// fetched again. It also removes the folders that earlier processes left.
    bool activate() override;
    /// Removes the cache folder. The object stays ready, and later fetches make folders anew.
    void cleanup() override;
    bool isFileSystemReady() const override { return m_fileSystemReady; }

    /// Throws "Network Filesystem Not Ready" before activation.
    PVRemoteFile pathToRemoteFile(const Path& path, Lookup lookup) override;
    /// The same, without the log line.
    PVRemoteFile determinePathToRemoteFile(const Path& path, Lookup lookup);
    /// Fails, after a line in the log, if the source could not be asked.
    Result<std::map<Path, PVResourceValues>>
    resourceValuesForKeys(const PVResourceKeys& keys, const std::vector<Path>& paths) override;
    /// Empty if the source could not be asked.
    std::map<Path, packages::BundleInfo>
    bundleInformationAtPaths(const std::vector<Path>& paths) override;

    std::optional<Path> slash() const override;
    std::optional<Path> userContentRoot() const override { return slash(); }
    std::optional<Path> userHomeRoot() const override { return slash(); }
    std::string_view className() const override { return "PVSystem_FileManager_Network"; }

    /// The oldest peers' attributes, in their own vocabulary, as resource values by path.
    static std::map<Path, PVResourceValues> transformLegacyAttributeResults(const Dictionary& old);
    /// The oldest peers' bundle information, by path as a folder.
    static std::map<Path, packages::BundleInfo> transformLegacyBundleResults(const Dictionary& old);

    /// The cache folder; none before activation.
    std::optional<Path> localStorageArea() const { return m_localStorageArea.get(); }

private:
    struct Fetches {
        /// Paths of the source that it has said are missing. Only a real answer counts.
        std::set<Path> missing;
        /// What was fetched whole. What lies in the cache at or below one of these is the
        /// source's; anything else there may be a folder made for a deeper fetch, or the remains
        /// of one that failed.
        std::set<Path> completed;
    };

    bool isCompletedFetch(const Fetches& fetches, const Path& remote) const;
    bool fetch(PVRemoteFileSource& source, const Path& remote, const Path& local);
    bool probe(const Path& remote);

    const SourceProvider m_source;
    /// Below the cache folder; the same at each activation.
    const std::string m_folderName;
    std::atomic<bool> m_fileSystemReady = false;
    Guarded<std::optional<Path>> m_localStorageArea;
    Guarded<std::optional<files::Anchor>> m_anchor;
    Guarded<Fetches> m_fetches;
};

} // namespace portavo
