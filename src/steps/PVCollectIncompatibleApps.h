#pragma once

#include "platform/base/Log.h"
#include "platform/base/values/Value.h"
#include "platform/files/Path.h"
#include "sources/PVLongTermIdentifier.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace portavo {

class PVSystem_Daemon;
class PVSystem_FileManagerProtocol;

// The keys of an application group, and of the list's entries that feed it.
inline constexpr std::string_view PVIncompatibleReadMeGroupKey = "Read Me Group";
inline constexpr std::string_view PVIncompatibleApplicationNameKey = "Application Name";
inline constexpr std::string_view PVIncompatibleBlurbKey = "Blurb";
inline constexpr std::string_view PVIncompatiblePathsKey = "Paths";
inline constexpr std::string_view PVIncompatibleCustomSectionKey = "CustomSection";
inline constexpr std::string_view PVIncompatibleDontAddEntryKey = "DontAddEntry";
inline constexpr std::string_view PVIncompatibleDeletedSoftwareKey = "DeletedSoftware";
inline constexpr std::string_view PVIncompatibleSoftwareDirectoryName = "Incompatible Software";

/// 0 is the system's own items (list paths that begin with "/"); any other value the users' (those
/// that begin with "~").
using PVIncompatibleAppsDomain = std::uint64_t;
inline constexpr PVIncompatibleAppsDomain PVIncompatibleAppsSystemDomain = 0;

/// Finds the items of one system that the incompatible-software list names. Set it up and collect
/// on one thread; afterwards any thread may ask.
class PVCollectIncompatibleApps {
public:
    static constexpr std::string_view defaultListName = "IncompatibleAppsList";
    /// Where the platform's package service installs the list; Portavo's resources hold the copy
    /// that stands in while none is installed.
    static constexpr std::string_view listBundlePath =
        "/Library/Quinvo/Library/Bundles/IncompatibleAppsList.bundle/";
    /// The group whose local web proxy a collector that moves items switches off.
    static constexpr std::string_view webSieveGroup = "WebSieve";

    /// With `quarantine`, collect() moves what it finds into the relocated items.
    PVCollectIncompatibleApps(const PVSystem_Daemon& system, PVIncompatibleAppsDomain domain,
                              bool quarantine, bool isUpdate);
    PVCollectIncompatibleApps(std::string listName, const PVSystem_Daemon& system,
                              PVIncompatibleAppsDomain domain, bool quarantine, bool isUpdate);
    /// Without a list file, the list is looked up by its name.
    PVCollectIncompatibleApps(std::optional<Path> listPath, const PVSystem_Daemon& system,
                              PVIncompatibleAppsDomain domain, bool quarantine, bool isUpdate);

    /// Collects the system's own items as a migration does, and logs at `level` what it found.
    /// During an upgrade or a software update the found items are moved aside, and the list and
    /// the relocation folder are looked for below the parent of the old system's root, which
    /// `upgradeRoot` answers (none: below the system's own); otherwise nothing moves. The caller
    /// has waited for the list's refresh.
    static std::shared_ptr<PVCollectIncompatibleApps>
    collectForMigration(const PVSystem_Daemon& system,
                        const std::function<std::optional<Path>()>& upgradeRoot, LogLevel level);

    void setAlternateQuarantineFolderLocation(const Path& root) {
        m_alternateQuarantineFolderLocation = root;
    }
    void setAlternateListRoot(const Path& root) { m_alternateListRoot = root; }

    /// False if there is no list, an entry names no group, or found items could not be moved.
    /// A second call adds to what the first found.
    bool collect();

    /// The system, looked up again through the scanner; null once it is gone.
    std::shared_ptr<PVSystem_Daemon> system() const;

    /// As the system itself sees them; folders end in "/".
    const std::set<Path>& foundFiles() const { return m_foundFiles; }
    bool isPathInIncompatibleApplicationsList(const Path& path) const;
    /// A dictionary for each group of applications that was found, in the order of finding.
    Array applicationData() const;

    const std::optional<Path>& listPath() const { return m_listPath; }
    /// Set only once items were moved.
    const std::optional<Path>& incompatibleAppsFolderUsed() const {
        return m_incompatibleAppsFolderUsed;
    }

private:
    bool parseList(PVSystem_FileManagerProtocol& access);
    bool isPathIncompatible(PVSystem_FileManagerProtocol& access, const Path& item,
                            const Dictionary& entry) const;
    std::optional<Path> listPathForListNamed(std::string_view name) const;
    std::optional<Dictionary> loadIncompatibleAppList(const Path& list) const;
    bool quarantineFiles(PVSystem_FileManagerProtocol& access);
    std::optional<Path> findSafeQuarantinePath(const Path& root, const Path& location) const;
    static bool sourcePathExists(PVSystem_FileManagerProtocol& access, const Path& path);
    static Path itemPath(PVSystem_FileManagerProtocol& access, const Path& path);
    static bool removeWebSieveProxy(PVSystem_FileManagerProtocol& access);

    bool m_shouldMoveFiles;
    bool m_update;
    /// Set on the first attempt, whatever its outcome: a collector switches the proxy off once,
    /// and the next migration's collector from another source does so again.
    bool m_webSieveProxyHandled = false;
    std::optional<Path> m_alternateQuarantineFolderLocation;
    std::optional<Path> m_alternateListRoot;
    PVLongTermIdentifier m_longTermSystemIdentifier;
    std::optional<Path> m_incompatibleAppsFolderUsed;
    std::optional<Path> m_listPath;
    std::string m_listName;
    PVIncompatibleAppsDomain m_domain;
    std::set<Path> m_foundFiles;
    /// Every group met while parsing, by name.
    Dictionary m_appGroups;
    std::vector<std::string> m_foundAppGroups;
};

} // namespace portavo
