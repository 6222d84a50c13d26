#include "sources/PVSystem.h"

#include "accounts/PVGroup.h"
#include "accounts/PVUser.h"
#include "platform/base/Exception.h"
#include "platform/base/text/Text.h"
#include "platform/packages/BundleVersion.h"
#include "service/protocol/PVPropertyTable.h"
#include "sources/PVSystemTransformers.h"
#include "utils/PVLogging.h"

#include <algorithm>

namespace portavo {

namespace {

template <typename Account, typename Test>
std::shared_ptr<Account> firstOf(const std::vector<std::shared_ptr<Account>>& accounts, Test test) {
    auto found =
        std::ranges::find_if(accounts, [&](const auto& account) { return test(*account); });
    return found != accounts.end() ? *found : nullptr;
}

/// An account without a name goes by none.
bool isSameName(std::string_view accountName, std::string_view name) {
    return !accountName.empty() && text::equalsIgnoringCase(accountName, name);
}

} // namespace

PVSystem::UserFilter PVSystem::migratableUsersFilter() {
    return &PVUser::isMigratable;
}

PVSystem::UserFilter PVSystem::secureTokenAdminUsersFilter() {
    return [](const PVUser& user) { return user.isSecureTokenAuth() && user.isAdminUser(); };
}

PVSystem::UserFilter PVSystem::fdeSignedUsersFilter() {
    return &PVUser::fdeSigned;
}

// Identity

std::optional<Path> PVSystem::path() const {
    auto url = location();
    return url && url->isFile() ? std::optional(url->path) : std::nullopt;
}

void PVSystem::setPath(std::optional<Path> path) {
    setLocation(path ? std::optional(Url::fromPath(path->asFolder())) : std::nullopt);
}

void PVSystem::setLocation(std::optional<Url> location) {
    store(m_location, std::move(location), "path");
}

std::optional<PVPrimaryIdentifier> PVSystem::primaryIdentifier() const {
    return location();
}

std::string PVSystem::description() const {
    return fmt::format("{} [{}]", PVSystemTypeTransformer::name(systemType()), primaryIdentifier());
}

void PVSystem::setValid(bool valid) {
    store(m_valid, valid, "valid");
}

void PVSystem::setIsFinalSelectedSystem(bool isSelected) {
    store(m_isFinalSelectedSystem, isSelected, "isFinalSelectedSystem");
}

// Life

void PVSystem::setState(PVSystemState state) {
    store(m_state, state, "state");
}

void PVSystem::setStateErrorReasonKey(std::optional<std::string> key) {
    store(m_stateErrorReasonKey, std::move(key), "stateErrorReasonKey");
}

void PVSystem::mountWithCredentials(const std::string&) {
    mount();
}

void PVSystem::invalidate() {
    setValid(false);
}

// Versions and model

std::string PVSystem::localizationPrefix() const {
    auto version = productVersion();
    return version && packages::compareVersions(*version, "10.12") < 0 ? "DralOS" : "DRALOS";
}

void PVSystem::setModelID(std::optional<std::string> modelID) {
    store(m_modelID, std::move(modelID), "modelID");
}

void PVSystem::setModelUTI(std::optional<std::string> modelUTI) {
    store(m_modelUTI, std::move(modelUTI), "modelUTI");
}

// Server software

void PVSystem::setMigrationServerType(PVMigrationServerType type) {
    store(m_serverType, type, "migrationServerType");
}

std::optional<std::string> PVSystem::migrationServerVersion() const {
    return m_serverVersion.get();
}

void PVSystem::setMigrationServerVersion(std::optional<std::string> version) {
    store(m_serverVersion, std::move(version), "migrationServerVersion");
}

bool PVSystem::isExpectedServerType(PVMigrationServerType type) {
    // Evaluated on first need; the type that the evaluation sets is kept.
    PVMigrationServerType actual = migrationServerType();
    if (actual == PVMigrationServerType::NotEvaluated) {
        evaluateServerType();
        actual = migrationServerType();
    }
    if (actual == PVMigrationServerType::NotEvaluated) {
        throw Exception("PVSystem_Client Exception",
                        "Attempted to determine Server mode without first evaluating!");
    }
    return actual == type;
}

bool PVSystem::isLegacyServerInstall() {
    return isExpectedServerType(PVMigrationServerType::Legacy);
}

bool PVSystem::isMixedLegacyServerInstall() {
    return isExpectedServerType(PVMigrationServerType::MixedLegacy);
}

bool PVSystem::isSelfContainedServerInstall() {
    return isExpectedServerType(PVMigrationServerType::SelfContained);
}

bool PVSystem::isClientInstall() {
    return isExpectedServerType(PVMigrationServerType::Client);
}

// Users and groups

std::shared_ptr<PVUser> PVSystem::getUser(std::string_view shortName) const {
    return firstOf(allUsers(),
                   [&](const PVUser& user) { return isSameName(user.name(), shortName); });
}

std::shared_ptr<PVUser> PVSystem::getUserByLongName(std::string_view longName) const {
    return firstOf(allUsers(),
                   [&](const PVUser& user) { return isSameName(user.fullName(), longName); });
}

std::shared_ptr<PVUser> PVSystem::getUserWithID(std::uint32_t uid) const {
    return firstOf(allUsers(), [&](const PVUser& user) { return user.uid() == uid; });
}

std::shared_ptr<PVUser> PVSystem::getUserWithUUID(std::string_view uuid) const {
    return firstOf(allUsers(), [&](const PVUser& user) { return user.UUID() == uuid; });
}

std::shared_ptr<PVGroup> PVSystem::getGroup(std::string_view name) const {
    return firstOf(allGroups(),
                   [&](const PVGroup& group) { return isSameName(group.name(), name); });
}

std::shared_ptr<PVGroup> PVSystem::getGroupWithID(std::uint32_t gid) const {
    return firstOf(allGroups(), [&](const PVGroup& group) { return group.gid() == gid; });
}

std::shared_ptr<PVGroup> PVSystem::getGroupWithGeneratedUID(std::string_view generatedUID) const {
    return firstOf(allGroups(),
                   [&](const PVGroup& group) { return group.generatedUID() == generatedUID; });
}

PVSystem::Users PVSystem::getAllUsersFromGroup(const PVGroup& group) const {
    Users members;
    for (const std::string& name : group.users()) {
        if (auto user = getUser(name))
            members.push_back(std::move(user));
    }
    return members;
}

PVSystem::Users PVSystem::getAllUsersFromGroupWithName(std::string_view name) const {
    auto group = getGroup(name);
    return group ? getAllUsersFromGroup(*group) : Users();
}

PVSystem::Users PVSystem::filteredUsers(const UserFilter& filter) const {
    Users users = allUsers();
    std::erase_if(users, [&](const auto& user) { return !filter(*user); });
    return users;
}

std::optional<PVSystem::Users> PVSystem::filteredSecureTokenAdminUsers() const {
    if (allUsers().empty()) {
        PVLogging::error("No users found");
        return std::nullopt;
    }

    Users admins = filteredUsers(secureTokenAdminUsersFilter());
    Users migratableAdmins;
    std::ranges::copy_if(admins, std::back_inserter(migratableAdmins), &PVUser::isMigratable);
    if (!migratableAdmins.empty())
        return migratableAdmins;

    PVLogging::error("No MigratableAdminsWithST found, falling back to just AdminsWithST.");
    if (admins.empty())
        PVLogging::error("No AdminsWithST found");
    return admins;
}

// Properties by name

std::optional<PVProperty> PVSystem::property(std::string_view key) {
    using Self = PVSystem;
    static const PVPropertyTable<Self> table{
        {"valid", &Self::valid, &Self::setValid},
        {"isFinalSelectedSystem", &Self::isFinalSelectedSystem, &Self::setIsFinalSelectedSystem},
        {"path", &Self::location, &Self::setLocation},
        {"state", &Self::state, &Self::setState},
        {"stateErrorReasonKey", &Self::stateErrorReasonKey, &Self::setStateErrorReasonKey},
        {"migrationServerType", &Self::migrationServerType, &Self::setMigrationServerType},
        {"migrationServerVersion", &Self::migrationServerVersion, &Self::setMigrationServerVersion},
        {"modelID", &Self::modelID, &Self::setModelID},
        {"modelUTI", &Self::modelUTI, &Self::setModelUTI},
        {"primaryIdentifier", &Self::primaryIdentifier},
        {"systemType", &Self::systemType},
        {"productVersion", &Self::productVersion},
        {"systemVersion", &Self::systemVersion},
        {"migratableItemsSupported", &Self::migratableItemsSupported},
    };
    return table.find(*this, key);
}

Observation PVSystem::observeProperties(std::function<void(const std::string&)> observer) const {
    return m_propertyChanged.observe(std::move(observer));
}

Observation PVSystem::observeProperty(std::string key, std::function<void()> observer) const {
    return observeProperties(
        [key = std::move(key), observer = std::move(observer)](const std::string& changedKey) {
            if (changedKey == key)
                observer();
        });
}

void PVSystem::didChange(std::string_view key) const {
    m_propertyChanged.announce(std::string(key));
    for (std::string_view dependent : keysAffectedBy(key))
        didChange(dependent);
}

std::vector<std::string_view> PVSystem::keysAffectedBy(std::string_view) const {
    return {};
}

} // namespace portavo
