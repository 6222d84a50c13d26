#pragma once

#include "platform/base/Result.h"
#include "platform/base/Service.h"
#include "platform/base/values/Value.h"
#include "platform/directory/Schema.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace portavo {

namespace directory {
class Node;
}

/// An account to be created.
struct NewUser {
    /// What its owner may change without an administrator.
    struct Permissions {
        bool password = false;
        bool passwordHint = false;
        bool picture = false;
        bool fullName = false;
    };

    std::string name{};
    std::optional<std::string> fullName{};
    std::optional<std::string> password{};
    std::optional<std::string> passwordHint{};
    std::optional<Data> picture{};
    /// None gives the default one.
    std::optional<Path> homeDirectory{};
    bool isAdministrator = false;
    Permissions mayChange{};
    /// Further attributes that the record carries from its making, beside those that commit()
    /// gives it, which win.
    directory::Attributes more{};
};

/// An account of this computer.
struct LocalUser {
    std::string name;
    std::string fullName;
    std::uint32_t uid = 0;
    std::uint32_t gid = 0;
    Path homeDirectory;
    bool isAdministrator = false;
};

/// Administers the accounts in this computer's directory node. Thread-safe.
class AccountAdministration : public Service<AccountAdministration> {
public:
    static constexpr std::string_view preferencesRight = "system.preferences";
    static constexpr std::string_view configureDirectoryRight =
        "system.services.directory.configure";

    enum class Interaction { NotAllowed, Allowed };

    static std::shared_ptr<AccountAdministration> createDefault();

    /// Root has both rights, and nobody else can get them.
    virtual Result<void> obtainRight(std::string_view right, Interaction interaction) = 0;
    /// Presents the rights that were obtained.
    virtual bool authenticate() = 0;

    /// Empty if the node cannot be read.
    virtual std::vector<LocalUser> localUsers() const = 0;
    /// By short name or else by full name, without regard to case.
    std::optional<LocalUser> findUser(std::string_view name) const;

    static Path defaultHomeDirectory(std::string_view name);
    /// Gives the account the lowest free id from 501 up, the group "staff" and, for an
    /// administrator, the group "admin". Fails for a name that is taken or not valid.
    virtual Result<LocalUser> commit(const NewUser& user) = 0;
    virtual Result<void> makeAdministrator(const LocalUser& user) = 0;
    /// With the standard folders. False if it could not be made, or something has its name.
    virtual bool createHomeDirectory(const LocalUser& user) = 0;
    /// Whoever is logged in on `node` vouches for the grant.
    virtual Result<void> enableSecureToken(directory::Node& node, const LocalUser& user,
                                           const std::string& password) = 0;

    virtual bool isGuestEnabled() const = 0;
    /// The account "Guest" is made when it is first enabled.
    virtual Result<void> setGuestEnabled(bool enabled) = 0;
};

} // namespace portavo
