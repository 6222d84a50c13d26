#include "platform/directory/AccountAdministration.h"

#include "platform/base/text/Text.h"
#include "platform/directory/Node.h"
#include "platform/directory/Password.h"
#include "platform/files/Files.h"

#include <unistd.h>

#include <atomic>
#include <set>

namespace portavo {

using namespace directory;

namespace {

constexpr std::uint32_t firstUserID = 501;
constexpr std::uint32_t staffGroupID = 20;

std::uint32_t idOf(const Attributes& attributes, std::string_view name) {
    const auto text = firstString(attributes, name);
    return text ? idFromText(*text) : 0;
}

LocalUser localUserOf(const Record& record, const std::set<std::string>& administrators) {
    const auto& attributes = record.attributes();
    return {.name = record.name(),
            .fullName = firstString(attributes, attribute::realName).value_or(""),
            .uid = idOf(attributes, attribute::uniqueID),
            .gid = idOf(attributes, attribute::primaryGroupID),
            .homeDirectory = Path(
                firstString(attributes, attribute::nfsHomeDirectory)
                    .value_or(AccountAdministration::defaultHomeDirectory(record.name()).string())),
            .isAdministrator = administrators.contains(record.name())};
}

/// The accounts in the directory store of this computer's root, which is where the migration
/// writes its own.
class LocalAccountAdministration final : public AccountAdministration {
public:
    Result<void> obtainRight(std::string_view right, Interaction) override {
        if (right != preferencesRight && right != configureDirectoryRight)
            return std::unexpected(Error(PlatformError::NotAllowed, "No such right"));
        if (geteuid() != 0)
            return std::unexpected(Error(PlatformError::NotAllowed, "Only root has this right"));
        m_rightsObtained = true;
        return {};
    }

    bool authenticate() override { return m_rightsObtained; }

    std::vector<LocalUser> localUsers() const override {
        const auto node = Node::openDefault();
        if (!node)
            return {};
        const auto records = (*node)->records(type::users);
        if (!records)
            return {};
        std::set<std::string> administrators;
        if (const auto admin = (*node)->record(type::groups, "admin")) {
            if (const auto members = admin->values(attribute::groupMembership)) {
                for (const Value& member : *members)
                    administrators.insert(member.asString().value_or(""));
            }
        }
        std::vector<LocalUser> users;
        for (const Record& record : *records)
            users.push_back(localUserOf(record, administrators));
        return users;
    }

    Result<LocalUser> commit(const NewUser& user) override {
        if (user.name.empty() || user.name.find('/') != std::string::npos)
            return std::unexpected(Error(errorDomain, ErrorCode::InvalidName, "Invalid name"));
        const auto node = TRY(Node::openDefault());
        std::set<std::uint32_t> taken;
        for (const LocalUser& existing : localUsers())
            taken.insert(existing.uid);
        std::uint32_t uid = firstUserID;
        while (taken.contains(uid))
            ++uid;
        const Path home = user.homeDirectory.value_or(defaultHomeDirectory(user.name));
        Attributes attributes{
            {attribute::uniqueID, {std::to_string(uid)}},
            {attribute::primaryGroupID, {std::to_string(staffGroupID)}},
            {attribute::realName, {user.fullName.value_or(user.name)}},
            {attribute::nfsHomeDirectory, {home.withoutTrailingSlash().string()}},
            {attribute::userShell, {"/bin/zsh"}},
        };
        if (user.passwordHint)
            attributes[attribute::authenticationHint] = {*user.passwordHint};
        if (user.picture)
            attributes[attribute::jpegPhoto] = {*user.picture};
        for (const auto& [name, values] : user.more)
            attributes.emplace(name, values);
        Record record = TRY(node->createRecord(type::users, user.name, attributes));
        if (user.password)
            TRY(record.changePassword(*user.password));
        if (auto staff = node->record(type::groups, "staff"))
            (void)staff->addMember(record);
        LocalUser created = localUserOf(record, {});
        created.homeDirectory = home;
        if (user.isAdministrator) {
            TRY(makeAdministrator(created));
            created.isAdministrator = true;
        }
        return created;
    }

    Result<void> makeAdministrator(const LocalUser& user) override {
        const auto node = TRY(Node::openDefault());
        const Record record = TRY(node->record(type::users, user.name));
        auto admin = node->record(type::groups, "admin");
        if (!admin)
            admin =
                node->createRecord(type::groups, "admin", {{attribute::primaryGroupID, {"80"}}});
        if (!admin)
            return std::unexpected(admin.error());
        return admin->addMember(record);
    }

    bool createHomeDirectory(const LocalUser& user) override {
        if (!m_rightsObtained || files::isPresent(user.homeDirectory))
            return false;
        const files::Owner owner{user.uid, user.gid};
        if (!files::createFolders(user.homeDirectory.asFolder(), 0755, owner))
            return false;
        for (const char* folder : {"Desktop", "Documents", "Downloads", "Library", "Movies",
                                   "Music", "Pictures", "Public"}) {
            if (!files::createFolder(user.homeDirectory.asFolder() / folder, 0700, owner))
                return false;
        }
        return true;
    }

    Result<void> enableSecureToken(Node& node, const LocalUser& user,
                                   const std::string& password) override {
        return node.grantSecureToken({.recordName = user.name, .password = password});
    }

    bool isGuestEnabled() const override {
        const auto node = Node::openDefault();
        if (!node)
            return false;
        const auto guest = (*node)->record(type::users, "Guest");
        return guest && !hasValue(guest->attributes(), attribute::authenticationAuthority,
                                  Value(";DisabledUser;"));
    }

    Result<void> setGuestEnabled(bool enabled) override {
        const auto node = TRY(Node::openDefault());
        auto guest = node->record(type::users, "Guest");
        if (!guest) {
            if (!enabled)
                return {};
            guest = node->createRecord(type::users, "Guest",
                                       {{attribute::uniqueID, {"201"}},
                                        {attribute::primaryGroupID, {"201"}},
                                        {attribute::realName, {"Guest User"}},
                                        {attribute::nfsHomeDirectory, {"/Users/Guest"}},
                                        {attribute::userShell, {"/bin/zsh"}}});
            if (!guest)
                return std::unexpected(guest.error());
        }
        if (enabled)
            return guest->removeValue(attribute::authenticationAuthority, Value(";DisabledUser;"));
        return guest->addValue(attribute::authenticationAuthority, Value(";DisabledUser;"));
    }

private:
    std::atomic<bool> m_rightsObtained = false;
};

} // namespace

std::shared_ptr<AccountAdministration> AccountAdministration::createDefault() {
    return std::make_shared<LocalAccountAdministration>();
}

std::optional<LocalUser> AccountAdministration::findUser(std::string_view name) const {
    const std::string wanted = text::lowercased(name);
    const auto users = localUsers();
    for (const LocalUser& user : users) {
        if (text::lowercased(user.name) == wanted)
            return user;
    }
    for (const LocalUser& user : users) {
        if (text::lowercased(user.fullName) == wanted)
            return user;
    }
    return std::nullopt;
}

Path AccountAdministration::defaultHomeDirectory(std::string_view name) {
    return (Path("/Users") / Path(std::string(name))).asFolder();
}

} // namespace portavo
