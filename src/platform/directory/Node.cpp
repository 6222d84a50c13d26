/*
 * Finds, creates and replaces the records of a directory node, where each type has a folder and
 * each record a file in it. Lookups read the disk anew each time; the one thing a Node remembers
 * is the user whom setCredentials verified, which isVouchedFor consults for grants. createRecord
 * and replaceUser hold the lock of the type's folder from their check of the name to their write.
 * replaceUser also edits groups through Record::edit, which locks the groups' folder while the
 * users' folder is locked, so new code must not take these two locks in the opposite order.
 */
#include "platform/directory/Node.h"

#include "platform/base/Format.h"
#include "platform/base/Log.h"
#include "platform/base/text/Text.h"
#include "platform/directory/InstallerUser.h"
#include "platform/directory/Password.h"
#include "platform/directory/Store.h"
#include "platform/files/Files.h"
#include "platform/system/processes/FaultPoint.h"

#include <algorithm>
#include <cerrno>

namespace portavo::directory {
namespace {

// The value that marks a token holder: holdsToken looks for exactly this one, and grantSecureToken
// and replaceUser write it.
constexpr char tokenMark[] = "Enabled";
constexpr char adminGroup[] = "admin";

bool holdsToken(const Record& user) {
    return user.hasValue(attribute::secureToken, tokenMark);
}

/// A type without a folder has no records.
Result<std::vector<std::string>> fileNamesIn(const Path& typeFolder) {
    auto names = files::list(typeFolder);
    // Only a missing folder counts as empty. Other failures are passed on, so that an unreadable
    // folder is not mistaken for a type without records.
    if (!names && names.error().isPosix(ENOENT))
        return std::vector<std::string>();
    return names;
}

Result<void> checkName(std::string_view type, std::string_view name) {
    if (store::isValidName(type, name))
        return {};
    return fail(errorDomain, ErrorCode::InvalidName,
                fmt::format("\"{}\" cannot be the name of a record of type {}.", name, type));
}

std::unexpected<Error> nameIsTaken(std::string_view type, std::string_view name) {
    return fail(errorDomain, ErrorCode::RecordExists,
                fmt::format("There is already a record {} of type {}.", name, type));
}

/// A token belongs to the disk on which it was granted, so none comes along with a record.
Attributes withoutToken(const Attributes& attributes) {
    // Names are brought to their full form before the erase, which looks for one key only. Callers
    // can then also find attributes by the full names.
    Attributes result = store::withFullNames(attributes);
    result.erase(attribute::secureToken);
    return result;
}

// Puts `to` in the place of `from` in one list of a group, without creating a duplicate. With anna
// becoming ben, [anna, carl] turns into [ben, carl], while [anna, ben] turns into [ben]. Without a
// `to` the entry is removed. A list that lacks `from` stays as it is, which makes a second run
// harmless.
void replaceMember(Attributes& group, std::string_view list, const std::optional<std::string>& from,
                   const std::optional<std::string>& to) {
    if (!from || from == to || !hasValue(group, list, *from))
        return;
    // The hasValue check above has shown that the list exists, so find cannot return the end here.
    Array& members = group.find(list)->second;
    if (!to || hasValue(group, list, *to))
        std::erase(members, Value(from));
    else
        std::ranges::replace(members, Value(from), Value(to));
}

} // namespace

Result<Session> Session::open(const Path& folder) {
    if (auto status = files::statusFollowingLink(folder.withoutTrailingSlash()); !status)
        return fail(Error(errorDomain, ErrorCode::NoSuchNode,
                          fmt::format("There is no directory node at {}.", folder))
                        .causedBy(status.error()));
    return Session(folder.asFolder());
}

Result<std::shared_ptr<Node>> Node::open(const Session& session) {
    // The names are discarded; the listing only proves that the folder can be read, so that a
    // failure shows here and not at the first lookup.
    TRY(files::list(session.folder()));
    return std::shared_ptr<Node>(new Node(session.folder()));
}

Result<std::shared_ptr<Node>> Node::openDefault() {
    return open(TRY(Session::open(nodeFolder)));
}

Result<std::shared_ptr<Node>> Node::create(const Path& root) {
    const Path folder = root / nodeFolder;
    // The parents are made by a call of their own, so that folderMode is asked for the node folder
    // alone.
    TRY(files::createFolders(folder.parent()));
    TRY(files::createFolders(folder, store::folderMode));
    return open(TRY(Session::open(folder)));
}

Result<std::vector<std::string>> Node::recordTypes() const {
    const std::vector<std::string> names = TRY(files::list(m_folder));
    std::vector<std::string> types;
    for (const std::string& name : names) {
        auto type = store::typeOfFolderName(name);
        // Stray files and folders whose names stand for no type are passed over.
        if (type && files::isFolder(m_folder / name))
            types.push_back(std::move(*type));
    }
    return types;
}

Path Node::folderOf(std::string_view type) const {
    return (m_folder / store::folderNameOfType(type)).asFolder();
}

Result<std::vector<Record>> Node::records(std::string_view type) const {
    const Path folder = folderOf(type);
    const std::vector<std::string> names = TRY(fileNamesIn(folder));
    std::vector<Record> records;
    for (const std::string& name : names) {
        if (!store::recordOfFileName(name))
            continue;
        const Path file = folder / name;
        if (auto attributes = store::read(file, type))
            records.push_back(Record(file, std::string(type), std::move(*attributes)));
        else
            Log::write(LogLevel::Error,
                       fmt::format("Skipping the damaged record {}: {}", file, attributes.error()));
    }
    return records;
}

Result<std::optional<Path>> Node::fileOf(std::string_view type, std::string_view name) const {
    const Path folder = folderOf(type);
    const std::string wanted = store::fileNameOfRecord(name);
    // An exact match saves listing the folder. Otherwise the names are compared one by one without
    // regard to case, so "Anna" finds the record stored as "anna".
    if (files::isPresent(folder / wanted))
        return folder / wanted;
    const std::vector<std::string> names = TRY(fileNamesIn(folder));
    for (const std::string& other : names) {
        if (text::equalsIgnoringCase(other, wanted))
            return folder / other;
    }
    return std::nullopt;
}

Result<Record> Node::record(std::string_view type, std::string_view name) const {
    const std::optional<Path> file = TRY(fileOf(type, name));
    if (!file)
        return fail(errorDomain, ErrorCode::NoSuchRecord,
                    fmt::format("There is no record {} of type {}.", name, type));
    Attributes attributes = TRY(store::read(*file, type));
    return Record(*file, std::string(type), std::move(attributes));
}

Result<Record> Node::createRecord(std::string_view type, std::string_view name,
                                  const Attributes& attributes) {
    // The name becomes part of a path below, so it has to be checked first.
    TRY(checkName(type, name));
    const Path folder = folderOf(type);
    // The folder must exist before it can be locked. Syncing its parent makes the new entry last
    // through a power failure.
    if (!files::isFolder(folder)) {
        TRY(files::createFolders(folder, store::folderMode));
        TRY(files::syncFolder(m_folder));
    }

    // Held until the return, so two callers cannot both find the name free and then both write it.
    const FileDescriptor lock = TRY(store::lock(folder));
    if (TRY(fileOf(type, name)))
        return nameIsTaken(type, name);
    const Path file = folder / store::fileNameOfRecord(name);
    Attributes written = TRY(store::write(file, std::string(name), withoutToken(attributes)));
    return Record(file, std::string(type), std::move(written));
}

Result<void> Node::replaceUser(std::string_view oldName, std::string_view fallbackName,
                               const Attributes& given, const std::optional<std::string>& password,
                               std::uint32_t options) {
    // A token in the given attributes is never trusted. It is put back below only if the record
    // being replaced, or the one an earlier call wrote, holds it.
    Attributes attributes = withoutToken(given);
    const std::string name =
        firstString(attributes, attribute::recordName).value_or(std::string(fallbackName));
    TRY(checkName(type::users, name));
    // Hashing is slow by design, so it is done before the lock is taken.
    if (password)
        attributes[attribute::passwordHash] = Array{TRY(hashPassword(*password))};

    const auto uid = firstString(attributes, attribute::uniqueID);
    const auto uuid = firstString(attributes, attribute::generatedUID);

    const FileDescriptor lock = TRY(store::lock(folderOf(type::users)));
    // The error is not returned at once, because a missing old user may mean that an earlier call
    // has finished. If finishedRename finds nothing, the TRY below returns the error after all.
    auto found = record(type::users, oldName);
    if (!found && found.error().is(errorDomain, ErrorCode::NoSuchRecord)) {
        // A call that is repeated after its last write finds only the record that it wrote.
        if (auto written = TRY(finishedRename(oldName, name, uid))) {
            // The old record is gone, so the token can only be learnt from the record that took
            // its place.
            if (holdsToken(*written))
                attributes[attribute::secureToken] = Array{tokenMark};
            TRY(store::write(written->m_file, name, attributes));
            Log::write(LogLevel::Information,
                       fmt::format("The user {} had been replaced with {} already", oldName, name));
            return {};
        }
    }
    const Record old = TRY(std::move(found));
    if (holdsToken(old))
        attributes[attribute::secureToken] = Array{tokenMark};

    // The old record goes last either way, since a repeated call learns from it what to carry.
    if (text::equalsIgnoringCase(name, old.name())) {
        TRY(carryMemberships(old, name, uuid));
        TRY(store::write(old.m_file, name, attributes));
    } else {
        // For anna becoming ben, the new record is written first, so that no group names a user
        // without a record. A call cut short before the removal finds anna again when repeated,
        // accepts ben by its id and goes through the same steps; one cut short after it ends in
        // finishedRename.
        const Path file = TRY(fileForRenamedUser(name, uid));
        TRY(store::write(file, name, attributes));
        TRY(carryMemberships(old, name, uuid));
        countedFaultPoint("directory.write");
        TRY(files::remove(old.m_file));
        TRY(old.synchronize());
    }
    Log::write(LogLevel::Information,
               fmt::format("Replaced the user {} with {} (options {})", old.name(), name, options));
    return {};
}

Result<std::optional<Record>> Node::finishedRename(std::string_view oldName,
                                                   const std::string& newName,
                                                   const std::optional<std::string>& uid) const {
    // With equal names there is no second record to look for, and without an id the found one
    // could not be told from a stranger's.
    if (text::equalsIgnoringCase(oldName, newName) || !uid)
        return std::nullopt;
    auto written = record(type::users, newName);
    if (!written) {
        if (written.error().is(errorDomain, ErrorCode::NoSuchRecord))
            return std::nullopt;
        return fail(written.error());
    }
    // Ids are not shared, so a namesake with this id is what the earlier call wrote: its
    // memberships were carried before the old record went.
    if (firstString(written->attributes(), attribute::uniqueID) != uid)
        return std::nullopt;
    return std::move(*written);
}

Result<Path> Node::fileForRenamedUser(const std::string& name,
                                      const std::optional<std::string>& uid) const {
    // A free name gets a new file, and a namesake is overwritten only if its id matches. When
    // replacing a user with id 501, a ben with 501 is reused and a ben with 502 is refused.
    auto namesake = record(type::users, name);
    if (!namesake) {
        if (!namesake.error().is(errorDomain, ErrorCode::NoSuchRecord))
            return fail(namesake.error());
        return folderOf(type::users) / store::fileNameOfRecord(name);
    }
    // One with the same id is what an interrupted call has left.
    if (!uid || firstString(namesake->attributes(), attribute::uniqueID) != uid)
        return nameIsTaken(type::users, name);
    // The namesake's own path is used because its spelling may differ in case from `name`.
    return namesake->m_file;
}

// Renames the user in the lists of each readable group. Each group is its own locked edit, so a
// failure halfway leaves the earlier groups changed; a repeated call passes over those and goes on
// with the rest.
Result<void> Node::carryMemberships(const Record& user, const std::string& newName,
                                    const std::optional<std::string>& newUuid) const {
    const auto oldUuid = firstString(user.attributes(), attribute::generatedUID);
    std::vector<Record> groups = TRY(records(type::groups));
    for (Record& group : groups) {
        // The edit starts from the group as it is on the disk now, not from the copy listed above,
        // and writes nothing if the user is not in it.
        TRY(group.edit([&](Attributes& attributes) {
            replaceMember(attributes, attribute::groupMembership, user.name(), newName);
            replaceMember(attributes, attribute::member, user.name(), newName);
            replaceMember(attributes, attribute::groupMembers, oldUuid, newUuid);
        }));
    }
    return {};
}

Result<void> Node::setCredentials(std::string_view userName, std::string_view password) {
    // Cleared first, so that a failed login does not leave the previous user vouching.
    m_authenticatedUser.set(std::nullopt);
    const Record user = TRY(record(type::users, userName));
    TRY(user.verifyPassword(password));
    // The record's spelling is kept, not the caller's, since isVouchedFor compares it with holder
    // names exactly.
    m_authenticatedUser.set(user.name());
    return {};
}

Result<void> Node::grantSecureToken(const SecureTokenGrant& grant) {
    Record user = TRY(record(type::users, grant.recordName));
    TRY(user.verifyPassword(grant.password));
    // A user who already holds a token needs nobody to vouch, only the right password.
    if (!holdsToken(user) && !TRY(isVouchedFor(grant)))
        return fail(errorDomain, ErrorCode::NotAuthorized,
                    fmt::format("No holder of a secure token vouches for {}.", user.name()));
    return user.setValues(attribute::secureToken, {tokenMark});
}

Result<bool> Node::isVouchedFor(const SecureTokenGrant& grant) const {
    // A token id decides alone: if it is given, neither the logged-in user nor the recovery
    // password is considered.
    if (grant.tokenUuid)
        return *grant.tokenUuid == installerUser::tokenUuid && installerUser::exists();

    std::vector<Record> holders = TRY(records(type::users));
    std::erase_if(holders, std::not_fn(holdsToken));

    const auto admins = record(type::groups, adminGroup);
    auto isAdmin = [&](const Record& holder) {
        return admins && admins->hasValue(attribute::groupMembership, holder.name());
    };
    auto vouches = [&](const Record& holder) {
        return holder.name() == m_authenticatedUser.get() ||
               (grant.recoveryPassword && holder.verifyPassword(*grant.recoveryPassword));
    };
    // While no holder is an administrator, nobody has to vouch, which lets the first grant
    // through. After that any holder will do, administrator or not, but the logged-in user counts
    // only while holding a token.
    return std::ranges::none_of(holders, isAdmin) || std::ranges::any_of(holders, vouches);
}

Result<bool> Node::hasSecureToken(std::string_view userName) const {
    return holdsToken(TRY(record(type::users, userName)));
}

Result<bool> Node::verifySecureToken(std::string_view userName, std::string_view password) const {
    const Record user = TRY(record(type::users, userName));
    // A missing user is an error, whereas a missing token or a wrong password is a plain false.
    return holdsToken(user) && user.verifyPassword(password).has_value();
}

} // namespace portavo::directory
