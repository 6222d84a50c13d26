#pragma once

#include "accounts/PVUser_Daemon.h"
#include "accounts/records/PVDBEntry.h"
#include "platform/base/queues/Queue.h"
#include "platform/base/text/StyledText.h"
#include "utils/PVSizeAndCount.h"

#include <atomic>
#include <map>
#include <set>

namespace portavo {

class PVPaths;

/// Among a home's items, everything that is not listed by name.
inline constexpr char PV_REST_OF_DATA[] = "";

/// A user of a computer, a disk or a backup, whose properties are read from its directory entry.
/// It knows where its home is, whether that is to be copied, and how much of it.
///
/// Thread-safe. The sizing of one user takes turns on a queue of its own.
class PVDralUser_Daemon final : public PVUser_Daemon {
public:
    /// Paths relative to the home; a folder's ends in "/".
    using HomePaths = std::set<std::string>;
    /// The bytes of each top-level item that may be left out, and of PV_REST_OF_DATA.
    using ExcludableItems = std::map<std::string, std::uint64_t>;
    using SizingCallback = std::function<void(const std::optional<std::string>& uuid,
                                              const std::optional<ExcludableItems>& items)>;

    /// Looks at the source, which it finds through the scanner.
    PVDralUser_Daemon(std::shared_ptr<const PVDBEntry> entry, PVLongTermIdentifier source);
    /// For a system that lists its own users, and that the scanner need not know yet.
    PVDralUser_Daemon(std::shared_ptr<const PVDBEntry> entry, const PVSystem_Daemon& source);

    std::string_view clientClass() const override { return "PVDralUser_Client"; }
    std::string description() const override;
    /// The whole record, less its secrets.
    std::string fullDescription() const;
    std::optional<PVProperty> property(std::string_view key) override;
    /// A second line for the user's row.
    static StyledText extraString(std::string_view text, Color color);

    // The account

    std::shared_ptr<const PVDBEntry> backing() const { return m_backing.get(); }
    void setBacking(std::shared_ptr<const PVDBEntry> entry) { m_backing.set(std::move(entry)); }
    Array entriesForKey(std::string_view key) const;

    std::uint32_t uid() const override;
    /// The record holds no number for the uid, which then reads as 0, as a system account's.
    bool hasUnreadableUID() const;
    std::uint32_t gid() const override;
    std::optional<std::string> UUID() const override;
    std::string name() const override;
    std::string fullName() const override;
    bool isRoleUser() const override;
    using PVUser::setIsAdminUser;
    bool isAutoLoginUser() const { return m_isAutoLoginUser; }
    void setIsAutoLoginUser(bool isAutoLogin) { m_isAutoLoginUser = isAutoLogin; }

    bool isDisabled() const;
    std::string authenticationType() const;
    std::optional<std::string> password() const;
    /// Where the hash file of an old system can be read on this computer.
    std::optional<Path> passwordFilePath() const;
    /// Whether the account holds a secure token. Set by the system that lists it.
    bool isSecureTokenAuth() const override { return m_isSecureTokenAuth; }
    void setSecureTokenAuth(bool holdsToken) { m_isSecureTokenAuth = holdsToken; }

    std::optional<Data> accountPicture() const override;
    std::optional<Data> embeddedDSPicture() const;
    std::optional<Path> picturePathFromDB() const;
    /// As recorded; none if the source has no such file.
    std::optional<Path> picturePath() const;

    // Its cloud accounts

    std::optional<std::string> SkyvaleName() const override;
    std::vector<std::string> SkyvaleNames() const override;
    std::vector<std::string> SkyvaleIdentifiers() const override;
    /// The record names that are addresses of the cloud service.
    std::vector<std::string> oldSkyvaleNames() const;
    /// The names of the linked identities.
    std::vector<std::string> modernSkyvaleNames() const;

    // Its home

    /// Never leads above the root, whatever the record says.
    std::optional<Path> relativeHomeDir() const override;
    /// The home that a value of the record's home attribute names, as relativeHomeDir() has it.
    static std::optional<Path> homeNamedBy(std::string_view recorded);
    std::optional<Path> homeDirOnNetworkSystem() const { return relativeHomeDir(); }
    /// Where the home is on this computer. None if it is missing, or on a network system.
    std::optional<Path> currentAbsolutePathToHomeDir() const;
    bool homeDirIsRedirected() const override;
    bool dontNeedToCopyUserHome() const override;
    bool portableHomeUser() const override;

    bool cryptwell() const override;
    /// Where the record says that the image is, below its system's root.
    std::optional<Path> cryptwellImagePath() const;
    /// The hidden folder that holds an encrypted home's image while its user is logged in.
    static Path cryptwellAlternateHomeDirPath(const Path& home);
    std::optional<Path> cryptwellAlternateHomeDirPath() const;
    bool shouldUseAlternateCryptwellHomeDirPath() const { return m_usesAlternateHome; }
    void setShouldUseAlternateCryptwellHomeDirPath(bool use) { m_usesAlternateHome = use; }

    // What is left out of the home

    static const std::vector<std::string>& pathsToNeverCopy();
    /// Everything that the home's copier must leave out.
    HomePaths pathsExcluded() const;
    HomePaths pathsExcludedByTheUser() const { return m_exclusions.get(); }
    void addUserExcludedPath(const std::string& path);
    void addUserExcludedPaths(const std::vector<std::string>& paths);
    void removeUserExcludedPath(const std::string& path);
    bool hasUserExcludedPath(const std::string& path) const;
    /// What an exclusion of PV_REST_OF_DATA stands for.
    HomePaths allOtherFilesInDirectory() const { return m_allOtherFiles.get(); }
    void setAllOtherFilesInDirectory(HomePaths paths) { m_allOtherFiles.set(std::move(paths)); }
    /// None for an encrypted home and for a user who cannot be migrated.
    std::optional<ExcludableItems> pathsExcludableByTheUserWithPather(PVPaths& pather) const;

    // Its size. Each figure is asked of the pather once in the user's life.

    using PVUser::setHomeDirSize;
    /// Fills homeDirSize(). The callback runs before this returns, on the sizing queue, and so
    /// must not size this user.
    void calculateHomeDirSizeWithPather(PVPaths& pather, const SizingCallback& callback);
    /// The home less the user's exclusions.
    PVSizeAndCount sizeAndCountOfDataToCopyWithPather(PVPaths& pather);
    PVSizeAndCount totalHomeDirectorySizeAndCount(PVPaths& pather);
    PVSizeAndCount sizeAndCountForSubPath(const std::string& path, PVPaths& pather);
    /// Has the home searched for, and homeDirSize() filled, anew.
    void clearHomeDirectoryCaches();

private:
    struct HomeSearch {
        bool isComplete = false;
        std::optional<Path> home;
    };

    /// `source` may be null.
    void examineSource(const PVSystem_Daemon* source);
    std::optional<std::string> firstString(std::string_view key) const;
    std::vector<std::string> strings(std::string_view key) const;

    std::optional<Path> picturePathOn(const PVSystem_Daemon* source) const;
    std::optional<Path> absoluteHomeOn(const PVSystem_Daemon* source) const;
    std::optional<Path> searchHome(const Path& root) const;
    bool shouldCopyHomeFrom(const PVSystem_Daemon* source) const;

    PVSizeAndCount measureHome(const Path& home, PVPaths& pather) const;
    PVSizeAndCount sizeAndCountOfDataToCopyOnSizingQueue(PVPaths& pather);

    Guarded<std::shared_ptr<const PVDBEntry>> m_backing;
    std::optional<Path> m_picturePath;
    std::atomic<bool> m_isAutoLoginUser = false;
    std::atomic<bool> m_isSecureTokenAuth = false;
    mutable Guarded<HomeSearch> m_homeSearch;
    mutable std::atomic<bool> m_usesAlternateHome = false;

    Guarded<HomePaths> m_exclusions;
    Guarded<HomePaths> m_allOtherFiles;
    Guarded<std::optional<PVSizeAndCount>> m_homeTotal;
    /// Left set by a sizing that never finished, which is not waited for again.
    std::atomic<bool> m_sizingRunning = false;
    Guarded<std::map<std::string, PVSizeAndCount>> m_itemTotals;
    const Queue m_sizingQueue = Queue::serial("com.quinvo.Migration.UserSizing");
    const Queue m_excludablePathQueue = Queue::serial("com.quinvo.Migration.ExcludablePath");
};

} // namespace portavo
