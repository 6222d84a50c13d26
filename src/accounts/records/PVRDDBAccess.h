#pragma once

#include "accounts/records/PVDBAccess.h"
#include "platform/base/Guarded.h"

namespace portavo {

namespace directory {
class Node;
class Record;
} // namespace directory

inline constexpr std::string_view PVRDDBAccessErrorDomain = "PVRDDBAccessErrorDomain";

/// The database in a local directory node, with the credentials of its accounts.
///
/// Any thread may use it. Opening and closing take turns on one queue for the whole process; all
/// else runs on the caller's thread, which must hold an opening until it is done. Destroying one
/// needs no close of its own, since its node goes with it, and so never waits for that queue.
class PVRDDBAccess final : public PVDBAccess {
public:
    /// The one object for that node folder, until its last opening is closed.
    /// Null for the empty path.
    static std::shared_ptr<PVRDDBAccess> withPath(const Path& nodeFolder);
    /// On this computer's node, and never shared.
    PVRDDBAccess();

    /// Reading and writing openings are the same.
    bool openDatabaseForWriting(bool forWriting) override;
    void closeDatabase() override;
    /// Null unless the database is open.
    std::shared_ptr<directory::Node> node() const { return m_node.get(); }

    // Records

    std::shared_ptr<PVDBEntry> entryAtPath(std::string_view path) override;
    /// For a record that may well be absent: only a failure of another kind is logged.
    std::shared_ptr<PVDBEntry> entryAtPathIfPresent(std::string_view path);
    std::optional<Entries> entriesAtPath(std::string_view type) override;
    std::optional<std::vector<std::string>> recordTypes() override;
    bool entryExistsAtPath(std::string_view path) override;

    Result<void> createEntry(const PVDBEntry& entry, std::string_view type) override;
    /// With a list, a record that exists gains the entry's values of those attributes instead.
    Result<void> createEntry(const PVDBEntry& entry, std::string_view type,
                             const std::optional<std::vector<std::string>>& mergeAttributes);
    PVDBAddResult addValue(const Value& value, std::string_view key,
                           std::string_view path) override;
    bool removeValue(const Value& value, std::string_view key, std::string_view path) override;
    bool insertValue(const Value& value, std::string_view key, std::string_view path) override;
    bool removeValuesForKey(std::string_view key, std::string_view path) override;
    bool addMemberRecord(std::string_view memberName, std::string_view memberType,
                         std::string_view groupPath) override;
    bool deleteEntryAtPath(std::string_view path) override;

    static void removeEmptyAttributes(PVDBEntry::Attributes& attributes);

    // Credentials

    /// Logs in as that user, so that a token holder can vouch for the grants that follow.
    Result<void> establishCredentialsForSecureTokenWithName(std::string_view name,
                                                            std::string_view password);
    /// Without a disk password, a refusal is retried for 12 seconds.
    Result<void> enableSecureTokenForUser(const std::string& name, const std::string& password,
                                          const std::optional<std::string>& diskPassword);
    bool userIsASecureTokenHolder(std::string_view name) override;
    /// Whether the password unlocks that user's secure token.
    bool validatePassword(std::string_view password, std::string_view name);

    /// See directory::Node::replaceUser().
    Result<void> replaceUserRecord(std::string_view oldName, std::string_view newName,
                                   const PVDBEntry::Attributes& attributes,
                                   const std::optional<std::string>& password,
                                   std::uint32_t options);
    /// A cached network account gives PVMigrateUserToolboxError::CachedNetworkAccount.
    Result<void> setPassword(std::string_view password, std::string_view name);
    Result<void> setRequirePasswordResetOnNextLoginForUser(const std::string& name);

private:
    struct Address {
        std::string type;
        std::string name;
    };

    /// Whether a missing record is a failure to log.
    enum class Absence { Failure, Expected };

    explicit PVRDDBAccess(Path nodeFolder);

    // These throw at misuse: a database that is not open, or a path of one component.
    static void require(bool condition, const char* conditionText);
    static Address addressOf(std::string_view path);
    std::shared_ptr<directory::Node> openNode() const;
    Result<directory::Record> recordAt(const Address& address) const;
    std::shared_ptr<PVDBEntry> lookUp(std::string_view path, Absence absence) const;
    /// Logs a failure.
    std::optional<directory::Record> recordToEdit(const Address& address) const;

    const Path m_path;
    Guarded<std::shared_ptr<directory::Node>> m_node;
    /// Confined to the shared queue.
    std::int64_t m_accessCount = 0;
};

} // namespace portavo
