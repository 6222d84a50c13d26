#pragma once

#include "platform/base/Guarded.h"
#include "platform/directory/Record.h"

#include <memory>
#include <optional>
#include <vector>

namespace portavo::directory {

/// A node folder that was found to exist.
class Session {
public:
    static Result<Session> open(const Path& folder);

    const Path& folder() const { return m_folder; }

private:
    explicit Session(Path folder) : m_folder(std::move(folder)) {}

    Path m_folder;
};

struct SecureTokenGrant {
    std::string recordName;
    /// The account's own.
    std::string password;
    /// A password that unlocks the disk, which is that of any token holder.
    std::optional<std::string> recoveryPassword;
    /// The token that vouches for the grant; see installerUser::tokenUuid.
    std::optional<std::string> tokenUuid;
};

/// What the caller knows about a replacement. The store logs it and treats all of them alike.
namespace replaceOption {
inline constexpr std::uint32_t loginAccount = 1;
inline constexpr std::uint32_t rootInUpgrade = 2;
} // namespace replaceOption

/// The records in one node folder. It caches nothing and needs no write access for reading.
/// Names are compared without regard to case. Thread-safe.
///
///     auto node = TRY(Node::create("/"));
///     Record anna = TRY(node->createRecord(type::users, "anna", {{attribute::uniqueID,
///     {"501"}}})); TRY(anna.changePassword("secret"));
class Node {
public:
    static Result<std::shared_ptr<Node>> open(const Session& session);
    /// The node of this computer.
    static Result<std::shared_ptr<Node>> openDefault();
    /// Opens the node of a system root, making an empty one if there is none.
    static Result<std::shared_ptr<Node>> create(const Path& root);

    const Path& folder() const { return m_folder; }

    Result<std::vector<std::string>> recordTypes() const;
    /// In the order of their names. A damaged record is logged and left out.
    Result<std::vector<Record>> records(std::string_view type) const;
    Result<Record> record(std::string_view type, std::string_view name) const;

    /// `name` becomes the first of the record's names. A secure token among the attributes is
    /// dropped. The name of a user or group must be fit for a file name.
    Result<Record> createRecord(std::string_view type, std::string_view name,
                                const Attributes& attributes);

    /// Puts a user with these attributes in the place of `oldName`, under the attributes' first
    /// record name, or `fallbackName` if they have none. The account keeps its groups and its
    /// secure token. Without a password, the hash among the attributes stands. A name that belongs
    /// to a user with another id is refused. A call that was cut short, or that finished, can be
    /// repeated.
    Result<void> replaceUser(std::string_view oldName, std::string_view fallbackName,
                             const Attributes& attributes,
                             const std::optional<std::string>& password, std::uint32_t options = 0);

    /// Logs in as that user, who then vouches for this object's grants.
    Result<void> setCredentials(std::string_view userName, std::string_view password);

    /// Once an administrator holds a token, a grant needs a holder's credentials, a recovery
    /// password or the installer's token (else ErrorCode::NotAuthorized).
    Result<void> grantSecureToken(const SecureTokenGrant& grant);
    Result<bool> hasSecureToken(std::string_view userName) const;
    /// Whether the user holds a token and the password unlocks it.
    Result<bool> verifySecureToken(std::string_view userName, std::string_view password) const;

private:
    explicit Node(Path folder) : m_folder(std::move(folder)) {}

    Path folderOf(std::string_view type) const;
    Result<std::optional<Path>> fileOf(std::string_view type, std::string_view name) const;
    /// The user that a finished renaming replacement left, if the old user is gone.
    Result<std::optional<Record>> finishedRename(std::string_view oldName,
                                                 const std::string& newName,
                                                 const std::optional<std::string>& uid) const;
    Result<Path> fileForRenamedUser(const std::string& name,
                                    const std::optional<std::string>& uid) const;
    Result<void> carryMemberships(const Record& user, const std::string& newName,
                                  const std::optional<std::string>& newUuid) const;
    Result<bool> isVouchedFor(const SecureTokenGrant& grant) const;

    const Path m_folder;
    Guarded<std::optional<std::string>> m_authenticatedUser;
};

} // namespace portavo::directory
