#pragma once

#include "platform/base/Result.h"
#include "platform/base/values/Value.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace portavo {

class PVMigrationRequest;
class PVUser;

/// Decides where a fresh uid is sought: from 501 up for a user account, below 500 for the system's.
enum class PVUIDTranslationType : std::int64_t { UserAccount = 0, SystemAccount = 1 };

/// Decides, for one request, which ids of the target the source's user and group ids become. A
/// uid's first answer stands for the whole migration, and is archived with the request.
///
/// Thread-safe. Asking about ids that were asked about before costs a short lock and no look-up,
/// so it can be done for every file.
class PVUIDGIDTranslator {
public:
    static constexpr std::string_view className = "PVUIDGIDTranslator";

    using ID = std::uint32_t;
    using Table = std::map<ID, ID>;

    struct Translation {
        /// None if no uid is free.
        std::optional<ID> uid;
        ID gid = 0;
        bool operator==(const Translation&) const = default;
    };

    /// Throws if the ids in use on the target are not known yet, or if a new uid must be decided
    /// before the overwrite names are set.
    Translation translatedUID(ID oldUID, ID oldGID, PVUIDTranslationType type);
    /// Takes a uid below 501 for a system account's.
    Translation translatedUID(ID oldUID, ID oldGID);
    /// A group on its own. translatedUID() gives group 0 to whatever root owns.
    ID translatedGID(ID oldGID);

    /// The request whose systems and users are consulted.
    std::shared_ptr<PVMigrationRequest> migrationRequest() const;
    void setMigrationRequest(std::weak_ptr<PVMigrationRequest> request);

    /// Reads the ids in use from the users of the request's target.
    void initializeExistingIDs();
    /// Frees the uid of a target account that goes. Root's is never freed.
    void deletedUIDFromSystem(ID uid);
    /// Throws unless the ids in use are known.
    void sanityCheck() const;

    /// The short names of the target accounts that will be replaced.
    std::optional<std::vector<std::string>> overwriteUsernames() const;
    void setOverwriteUsernames(std::vector<std::string> names);

    std::set<ID> existingUIDs() const;
    void setExistingUIDs(std::set<ID> uids);
    std::set<ID> existingGIDs() const;
    void setExistingGIDs(std::set<ID> gids);
    Table uidTranslationTable() const;
    void setUidTranslationTable(Table table);
    Table gidTranslationTable() const;
    void setGidTranslationTable(Table table);

    Object encode() const;
    static Result<std::shared_ptr<PVUIDGIDTranslator>> decode(const Value& archived);
    std::string description() const;

private:
    // With the lock held.
    void checkState() const;
    std::optional<ID> uidFor(ID oldUID, PVUIDTranslationType type);
    std::optional<ID> chooseUID(ID oldUID, PVUIDTranslationType type) const;
    bool mayTakeOver(const PVMigrationRequest& request, const PVUser& user,
                     const PVUser& namesake) const;
    std::optional<ID> keepOrSearch(ID oldUID, PVUIDTranslationType type) const;
    bool isHandedOut(ID uid) const;
    ID gidFor(ID oldGID);
    std::optional<ID> staffGID();

    mutable std::mutex m_mutex;
    std::weak_ptr<PVMigrationRequest> m_request;
    std::set<ID> m_existingUIDs;
    std::set<ID> m_existingGIDs;
    std::optional<std::vector<std::string>> m_overwriteUsernames;
    Table m_uidTable{{0, 0}};
    Table m_gidTable;
    bool m_hasSoughtStaff = false;
    std::optional<ID> m_staffGID;
};

} // namespace portavo
