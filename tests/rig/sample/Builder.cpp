/*
 * Fills a system root with folders, files, links, applications and directory records. The file
 * methods put the given path below the root, make missing parents and then set mode and owner;
 * nearly everything else goes through them. Accounts and groups go through a directory node that
 * each method opens for itself on the same root, so the records on disk are the state they share.
 * The order matters: the system's receipt is taken from what the root holds at that moment, and
 * users must exist before they can join a group.
 */
#include "rig/sample/Builder.h"

#include "platform/base/Digest.h"
#include "platform/base/Uuid.h"
#include "platform/base/text/Text.h"
#include "platform/base/values/PropertyList.h"
#include "platform/directory/Node.h"
#include "platform/files/File.h"
#include "platform/files/Walker.h"
#include "platform/packages/Bundle.h"
#include "platform/packages/Receipt.h"

namespace portavo::sample {
namespace {

using directory::Node;
namespace attribute = directory::attribute;

struct Folder {
    const char* path;
    unsigned mode = 0755;
};

// Parents that are not listed, such as /Users and /private, come into being at 0755 through
// addFolder(). The sticky 01777 folders are open to every user, who can still delete only their
// own files there.
constexpr Folder systemFolders[] = {
    {"/Applications/Utilities"},
    {"/Library/Application Support"},
    {"/Library/Fonts"},
    {"/Library/Keychains"},
    {"/Library/Preferences/SystemConfiguration"},
    {"/Library/Printers"},
    {"/System/Library/Caches"},
    {"/Users/Shared", 01777},
    {"/Volumes"},
    {"/private/etc"},
    {"/private/tmp", 01777},
    {"/private/var/db"},
    {"/private/var/empty"},
    {"/private/var/log"},
    {"/private/var/root", 0750},
    {"/private/var/run"},
};

// Other code refers to some of these paths: accounts have /bin/sh or /usr/bin/false as their
// shell, and the localtime link of a computer points into /usr/share/zoneinfo. A computer with
// another time zone needs its file here, or that link leads nowhere.
constexpr std::pair<const char*, const char*> systemFiles[] = {
    {"/Library/User Pictures/Flower.svg",
     R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 2 2"><circle cx="1" cy="1" r="1" fill="gold"/></svg>)"},
    {"/System/Library/Fonts/Plain.font", "The system's font\n"},
    {"/System/Library/Kernels/kernel", "The system's kernel\n"},
    {"/bin/sh", "The system's shell\n"},
    {"/usr/bin/false", "A tool of the system\n"},
    {"/usr/share/zoneinfo/Europe/Stockholm", "CET\n"},
    {"/usr/share/zoneinfo/UTC", "UTC\n"},
};

constexpr const char* homeFolders[] = {"Desktop", "Documents", "Downloads", "Library",
                                       "Movies",  "Music",     "Pictures"};

directory::Attributes userAttributes(const std::string& fullName, std::int64_t uid,
                                     std::int64_t gid, const std::string& home,
                                     const std::string& shell, const std::string& uuid) {
    return {{attribute::realName, {fullName}},
            {attribute::uniqueID, {std::to_string(uid)}},
            {attribute::primaryGroupID, {std::to_string(gid)}},
            {attribute::nfsHomeDirectory, {home}},
            {attribute::userShell, {shell}},
            {attribute::generatedUID, {uuid}}};
}

} // namespace

// Files

Result<void> Builder::addFolder(const Path& folder, unsigned mode, files::Owner owner) const {
    // The parents are made first so that `mode` is left for the last folder. For "/Users/Shared"
    // with 01777, /Users gets 0755 and only Shared gets 01777.
    TRY(files::createFolders((m_root / folder).parent(), 0755, owner));
    return files::createFolders(m_root / folder, mode, owner);
}

// Nothing is synced: a sample is made anew for every test.
Result<void> Builder::addFile(const Path& file, std::string_view contents, unsigned mode,
                              files::Owner owner) const {
    // The old file is removed and not overwritten, so its mode and owner do not carry over to the
    // new one. In the nested TRY, the inner one unwraps the created file and the outer one checks
    // the write.
    const Path path = m_root / file;
    TRY(files::createFolders(path.parent(), 0755, owner));
    TRY(files::removeIfPresent(path));
    TRY(TRY(files::File::create(path, mode)).write(contents));
    return files::setOwner(path, owner);
}

Result<void> Builder::addPropertyList(const Path& file, const Dictionary& contents,
                                      files::Owner owner) const {
    return addFile(file, TRY(plist::serialize(contents)), 0644, owner);
}

Result<void> Builder::addLink(const Path& link, std::string_view destination,
                              files::Owner owner) const {
    // Only the link's own path is put below the root. The destination is stored as given, so an
    // absolute one is right for the system itself, but from outside it resolves against the root
    // of the computer that looks.
    TRY(files::createFolders((m_root / link).parent(), 0755, owner));
    TRY(files::createLink(m_root / link, destination));
    return files::setOwner(m_root / link, owner);
}

Result<void> Builder::addApplication(const std::string& name, const std::string& identifier,
                                     const std::string& version, bool isPlatformBinary) const {
    // The bundle with its info comes first, then the executable is put inside. For "Sketchpad" 3.2
    // that is Contents/DralOS/Sketchpad, which holds "Sketchpad 3.2" and a line break. One version
    // serves as both the short and the full one.
    const Path bundle = Path("/Applications") / (name + ".app/");
    const auto info = packages::BundleInfo::fromDictionary({{"BundleIdentifier", identifier},
                                                            {"KFBundleShortVersionString", version},
                                                            {"KFBundleVersion", version}});
    TRY(packages::Bundle::create(m_root / bundle, info, isPlatformBinary));
    return addFile(bundle / "Contents/DralOS" / name, name + " " + version + "\n", 0755);
}

// The system

Result<void> Builder::installSystem(const std::string& productVersion,
                                    const std::string& buildVersion) const {
    TRY(addSystemFiles());
    TRY(setVersion(productVersion, buildVersion));
    TRY(addApplication("Notes", "com.quinvo.Notes", productVersion, true));
    // It has to come after the files, the version and Notes, which it is to list, and before the
    // accounts, which are not part of the package. What a caller adds later is not in the receipt
    // either.
    TRY(addSystemReceipt());
    return addSystemAccounts();
}

Result<void> Builder::setVersion(const std::string& productVersion,
                                 const std::string& buildVersion) const {
    // This also works on a system that has a version already, because addFile() replaces the file.
    return addPropertyList("/System/Library/Basework/SystemVersion.plist",
                           {{"ProductName", "DralOS"},
                            {"ProductVersion", productVersion},
                            {"ProductUserVisibleVersion", productVersion},
                            {"ProductBuildVersion", buildVersion}});
}

Result<void> Builder::addSystemFiles() const {
    for (const Folder& folder : systemFolders)
        TRY(addFolder(folder.path, folder.mode));
    for (const auto& [file, contents] : systemFiles)
        TRY(addFile(file, contents));
    // Relative destinations keep these links inside the root wherever it is mounted: etc leads to
    // private/etc beside it. The folders themselves come from the list above.
    for (const std::string name : {"etc", "tmp", "var"})
        TRY(addLink(name, "private/" + name));
    return {};
}

// Whatever the root holds by now is the system's.
Result<void> Builder::addSystemReceipt() const {
    // The receipts folder is made before the walk and so is listed itself. The receipt is written
    // after the walk and does not list itself.
    TRY(addFolder(packages::systemDataContentReceiptsFolder));
    std::vector<Path> installed;
    files::Walker walker(m_root);
    // Depth 0 is the root itself. A folder comes up again when the walker leaves it, and skipping
    // that visit keeps it from being listed twice.
    while (const files::Walker::Entry* entry = walker.next())
        if (entry->depth > 0 && entry->visit != files::Walker::Visit::LeaveFolder)
            installed.push_back(*entry->path.relativeTo(m_root));

    packages::Receipt receipt{.packageIdentifier = std::string(packages::dataTemplateIdentifier),
                              .packageGroups = {std::string(packages::systemFilesGroup)}};
    return receipt.write(m_root / packages::systemDataContentReceiptsFolder, installed);
}

// Accounts

Result<void> Builder::addSystemAccounts() const {
    struct SystemUser {
        std::string name;
        std::string fullName;
        std::int64_t id;
        std::string home;
        std::string shell;
    };
    const SystemUser users[] = {
        {"root", "System Administrator", 0, "/var/root", "/bin/sh"},
        {"daemon", "System Services", 1, "/var/empty", "/usr/bin/false"},
    };

    const auto node = TRY(Node::create(m_root));
    for (const SystemUser& user : users) {
        // The id serves as both user and primary group, so root has 0 and 0, daemon 1 and 1,
        // matching wheel and daemon below. The UUID is derived from "user root" or "user daemon"
        // and is thus equal on every sample, unlike that of an account from addAccount().
        auto attributes = userAttributes(user.fullName, user.id, user.id, user.home, user.shell,
                                         uuid::derive("user " + user.name));
        // By the convention of passwd files, no password matches an asterisk.
        attributes[attribute::password] = {"*"};
        TRY(node->createRecord(directory::type::users, user.name, std::move(attributes)));
    }
    // Groups follow the users because addToGroup() looks up each member's record.
    TRY(addGroup("wheel", 0, {"root"}));
    TRY(addGroup("daemon", 1, {"root"}));
    TRY(addGroup("everyone", 12));
    TRY(addGroup("staff", staffGroupID, {"root"}));
    return addGroup("admin", adminGroupID, {"root"});
}

Result<Account> Builder::addAccount(Account account) const {
    // Six random bytes give a password of 12 hex digits. The caller's account is left as it was,
    // so whoever needs the chosen password or UUID must use the returned one.
    if (account.password.empty())
        account.password = text::toHex(randomBytes(6));
    if (account.uuid.empty())
        account.uuid = uuid::generate();

    auto attributes =
        userAttributes(account.fullName, account.uid, staffGroupID,
                       account.home().withoutTrailingSlash().string(), "/bin/sh", account.uuid);
    attributes[attribute::authenticationAuthority] = {";ShadowHash;"};
    const auto node = TRY(Node::create(m_root));
    auto record =
        TRY(node->createRecord(directory::type::users, account.shortName, std::move(attributes)));
    TRY(record.changePassword(account.password));

    // Everyone has staff as the primary group in the record itself; administrators also join
    // admin. That group must exist by now, so installSystem() has to run first.
    if (account.isAdministrator)
        TRY(addToGroup("admin", account.shortName));
    TRY(addHome(account));
    return account;
}

Result<void> Builder::addHome(const Account& account) const {
    // /Users should be there already, as it is after installSystem(). Otherwise addFolder() would
    // make it for this account's owner. Others may enter the home and Public, but not the 0700
    // folders.
    TRY(addFolder(account.home(), 0755, account.owner()));
    for (const char* folder : homeFolders)
        TRY(addFolder(account.home() / folder, 0700, account.owner()));
    return addFolder(account.home() / "Public", 0755, account.owner());
}

// A group of that name and id has one UUID on every computer, as the system's own groups do.
Result<void> Builder::addGroup(const std::string& name, std::uint32_t gid,
                               const std::vector<std::string>& members) const {
    const std::string id = std::to_string(gid);
    const auto node = TRY(Node::create(m_root));
    // The UUID comes from the name and the id together, for example "group staff 20", so a change
    // of either gives another UUID. The record has to exist before members can be added to it.
    TRY(node->createRecord(
        directory::type::groups, name,
        {{attribute::realName, {name}},
         {attribute::primaryGroupID, {id}},
         {attribute::generatedUID, {uuid::derive("group " + name + " " + id)}}}));
    for (const std::string& member : members)
        TRY(addToGroup(name, member));
    return {};
}

Result<void> Builder::addToGroup(std::string_view group, std::string_view shortName) const {
    // The node is opened anew, so both records must have been created on this root before. An
    // unknown user or group ends in an error.
    const auto node = TRY(Node::create(m_root));
    const directory::Record user = TRY(node->record(directory::type::users, shortName));
    return TRY(node->record(directory::type::groups, group)).addMember(user);
}

} // namespace portavo::sample
