#pragma once

#include "platform/base/values/Value.h"
#include "platform/files/Files.h"

namespace portavo::sample {

inline constexpr std::uint32_t staffGroupID = 20;
inline constexpr std::uint32_t adminGroupID = 80;

struct Account {
    std::string shortName;
    std::string fullName;
    std::uint32_t uid = 0;
    bool isAdministrator = false;
    /// Builder::addAccount() chooses these two if they are empty.
    std::string password;
    std::string uuid;

    /// As the account's own system sees it.
    Path home() const { return (Path("/Users") / shortName).asFolder(); }
    files::Owner owner() const { return {uid, staffGroupID}; }
};

/// Puts things into a system root. The paths that it takes are as that system sees them, and
/// missing folders on the way are made for the item's owner.
class Builder {
public:
    /// `root` is a path of this computer, such as "/" or "/Volumes/Old Disk/".
    explicit Builder(Path root) : m_root(std::move(root)) {}

    const Path& root() const { return m_root; }

    Result<void> addFolder(const Path& folder, unsigned mode = 0755, files::Owner owner = {}) const;
    /// Replaces a file that is there.
    Result<void> addFile(const Path& file, std::string_view contents, unsigned mode = 0644,
                         files::Owner owner = {}) const;
    Result<void> addPropertyList(const Path& file, const Dictionary& contents,
                                 files::Owner owner = {}) const;
    Result<void> addLink(const Path& link, std::string_view destination,
                         files::Owner owner = {}) const;
    /// "/Applications/<name>.app"
    Result<void> addApplication(const std::string& name, const std::string& identifier,
                                const std::string& version, bool isPlatformBinary = false) const;

    /// What every computer has: the system's files with their receipt, and its own accounts.
    Result<void> installSystem(const std::string& productVersion,
                               const std::string& buildVersion) const;
    Result<void> setVersion(const std::string& productVersion,
                            const std::string& buildVersion) const;

    /// Makes the record and a home with the usual empty folders, and answers the whole account.
    Result<Account> addAccount(Account account) const;
    /// The members are short names.
    Result<void> addGroup(const std::string& name, std::uint32_t gid,
                          const std::vector<std::string>& members = {}) const;

private:
    Result<void> addSystemFiles() const;
    Result<void> addSystemReceipt() const;
    Result<void> addSystemAccounts() const;
    Result<void> addHome(const Account& account) const;
    Result<void> addToGroup(std::string_view group, std::string_view shortName) const;

    Path m_root;
};

} // namespace portavo::sample
