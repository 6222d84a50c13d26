#include "accounts/PVUser.h"

#include "platform/base/Format.h"
#include "service/protocol/PVPropertyTable.h"

namespace portavo {

Observation PVUser::observe(Property property, std::function<void()> observer) const {
    return m_changed.observe([property, observer = std::move(observer)](Property changed) {
        if (changed == property)
            observer();
    });
}

std::shared_ptr<PVSystem> PVUser::sourceSystem() const {
    return nullptr;
}

bool PVUser::isRoot() const {
    return name() == "root" && uid() == 0;
}

bool PVUser::isMigratable() const {
    return uid() >= lowestMigratableUid && isMigratableButForItsID();
}

bool PVUser::isMigratableButForItsID() const {
    const std::string shortName = name();
    return shortName != "Guest" && shortName != "root" && relativeHomeDir() && !isRoleUser();
}

std::optional<std::uint64_t> PVUser::sizeForSubPath(std::string_view) const {
    return std::nullopt;
}

bool PVUser::isEqual(const PVUser& other) const {
    if (name() != other.name())
        return false;
    return name().empty() || (UUID() && UUID() == other.UUID());
}

std::string PVUser::description() const {
    return fmt::format("{} ({})", name(), uid());
}

std::optional<PVProperty> PVUser::property(std::string_view key) {
    static const PVPropertyTable<PVUser> table{
        {"uid", &PVUser::uid, &PVUser::setUid},
        {"gid", &PVUser::gid, &PVUser::setGid},
        {"UUID", &PVUser::UUID, &PVUser::setUUID},
        {"name", &PVUser::name, &PVUser::setName},
        {"fullName", &PVUser::fullName, &PVUser::setFullName},
        {"accountPicture", &PVUser::accountPicture, &PVUser::setAccountPicture},
        {"SkyvaleName", &PVUser::SkyvaleName, &PVUser::setSkyvaleName},
        {"SkyvaleNames", &PVUser::SkyvaleNames, &PVUser::setSkyvaleNames},
        {"SkyvaleIdentifiers", &PVUser::SkyvaleIdentifiers, &PVUser::setSkyvaleIdentifiers},
        {"isAdminUser", &PVUser::isAdminUser, &PVUser::setIsAdminUser},
        {"isRoleUser", &PVUser::isRoleUser, &PVUser::setIsRoleUser},
        {"fdeSigned", &PVUser::fdeSigned, &PVUser::setFdeSigned},
        {"relativeHomeDir", &PVUser::relativeHomeDir, &PVUser::setRelativeHomeDir},
        {"homeDirSize", &PVUser::homeDirSize, &PVUser::setHomeDirSize},
        {"dontNeedToCopyUserHome", &PVUser::dontNeedToCopyUserHome,
         &PVUser::setDontNeedToCopyUserHome},
        {"homeDirIsRedirected", &PVUser::homeDirIsRedirected, &PVUser::setHomeDirIsRedirected},
        {"homeDirToBeCopiedByMigration", &PVUser::homeDirToBeCopiedByMigration,
         &PVUser::setHomeDirToBeCopiedByMigration},
        {"homeDirToBeSymlinkedByMigration", &PVUser::homeDirToBeSymlinkedByMigration,
         &PVUser::setHomeDirToBeSymlinkedByMigration},
        {"cryptwell", &PVUser::cryptwell, &PVUser::setCryptwell},
        {"portableHomeUser", &PVUser::portableHomeUser, &PVUser::setPortableHomeUser},
        {"isConflictingWithAnAdmin", &PVUser::isConflictingWithAnAdmin,
         &PVUser::setIsConflictingWithAnAdmin},
        {"needsAttention", &PVUser::needsAttention, &PVUser::setNeedsAttention},
        {"shortNameForImport", &PVUser::shortNameForImport, &PVUser::setShortNameForImport},
        {"longNameForImport", &PVUser::longNameForImport, &PVUser::setLongNameForImport},
        {"userConflictResolutionOptions", &PVUser::userConflictResolutionOptions,
         &PVUser::setUserConflictResolutionOptions},
        {"allowOverwriteOfConflictedShortName", &PVUser::allowOverwriteOfConflictedShortName,
         &PVUser::setAllowOverwriteOfConflictedShortName},
        {"shouldOverwriteConflictedShortName", &PVUser::shouldOverwriteConflictedShortName,
         &PVUser::setShouldOverwriteConflictedShortName},
        {"shouldPreserveConflictedHomeDirectory", &PVUser::shouldPreserveConflictedHomeDirectory,
         &PVUser::setShouldPreserveConflictedHomeDirectory},
        {"isRoot", &PVUser::isRoot},
        {"isMigratable", &PVUser::isMigratable},
        {"userConflictState", &PVUser::userConflictState},
        {"shortNameHasConflict", &PVUser::shortNameHasConflict},
        {"shortNameHasConflictWithOtherShortName", &PVUser::shortNameHasConflictWithOtherShortName},
        {"longNameHasConflict", &PVUser::longNameHasConflict},
    };
    return table.find(*this, key);
}

// Stored properties

std::uint32_t PVUser::uid() const {
    return load(&Fields::uid);
}

void PVUser::setUid(std::uint32_t uid) {
    store(&Fields::uid, uid, Property::Uid);
}

std::uint32_t PVUser::gid() const {
    return load(&Fields::gid);
}

void PVUser::setGid(std::uint32_t gid) {
    store(&Fields::gid, gid, Property::Gid);
}

std::optional<std::string> PVUser::UUID() const {
    return load(&Fields::uuid);
}

void PVUser::setUUID(std::optional<std::string> uuid) {
    store(&Fields::uuid, std::move(uuid), Property::UUID);
}

std::string PVUser::name() const {
    return load(&Fields::name);
}

void PVUser::setName(std::string name) {
    store(&Fields::name, std::move(name), Property::Name);
}

std::string PVUser::fullName() const {
    return load(&Fields::fullName);
}

void PVUser::setFullName(std::string name) {
    store(&Fields::fullName, std::move(name), Property::FullName);
}

std::optional<Data> PVUser::accountPicture() const {
    return load(&Fields::accountPicture);
}

void PVUser::setAccountPicture(std::optional<Data> picture) {
    store(&Fields::accountPicture, std::move(picture), Property::AccountPicture);
}

std::optional<std::string> PVUser::SkyvaleName() const {
    return load(&Fields::skyvaleName);
}

void PVUser::setSkyvaleName(std::optional<std::string> name) {
    store(&Fields::skyvaleName, std::move(name), Property::SkyvaleName);
}

std::vector<std::string> PVUser::SkyvaleNames() const {
    return load(&Fields::skyvaleNames);
}

void PVUser::setSkyvaleNames(std::vector<std::string> names) {
    store(&Fields::skyvaleNames, std::move(names), Property::SkyvaleNames);
}

std::vector<std::string> PVUser::SkyvaleIdentifiers() const {
    return load(&Fields::skyvaleIdentifiers);
}

void PVUser::setSkyvaleIdentifiers(std::vector<std::string> identifiers) {
    store(&Fields::skyvaleIdentifiers, std::move(identifiers), Property::SkyvaleIdentifiers);
}

bool PVUser::isAdminUser() const {
    return load(&Fields::isAdminUser);
}

void PVUser::setIsAdminUser(bool isAdmin) {
    store(&Fields::isAdminUser, isAdmin, Property::IsAdminUser);
}

bool PVUser::isRoleUser() const {
    return load(&Fields::isRoleUser);
}

void PVUser::setIsRoleUser(bool isRole) {
    store(&Fields::isRoleUser, isRole, Property::IsRoleUser);
}

bool PVUser::fdeSigned() const {
    return load(&Fields::fdeSigned);
}

void PVUser::setFdeSigned(bool isSigned) {
    store(&Fields::fdeSigned, isSigned, Property::FdeSigned);
}

std::optional<Path> PVUser::relativeHomeDir() const {
    return load(&Fields::relativeHomeDir);
}

void PVUser::setRelativeHomeDir(std::optional<Path> home) {
    store(&Fields::relativeHomeDir, std::move(home), Property::RelativeHomeDir);
}

std::optional<std::uint64_t> PVUser::homeDirSize() const {
    return load(&Fields::homeDirSize);
}

void PVUser::setHomeDirSize(std::optional<std::uint64_t> size) {
    store(&Fields::homeDirSize, size, Property::HomeDirSize);
}

bool PVUser::dontNeedToCopyUserHome() const {
    return load(&Fields::dontNeedToCopyUserHome);
}

void PVUser::setDontNeedToCopyUserHome(bool dontNeed) {
    store(&Fields::dontNeedToCopyUserHome, dontNeed, Property::DontNeedToCopyUserHome);
}

bool PVUser::homeDirIsRedirected() const {
    return load(&Fields::homeDirIsRedirected);
}

void PVUser::setHomeDirIsRedirected(bool isRedirected) {
    store(&Fields::homeDirIsRedirected, isRedirected, Property::HomeDirIsRedirected);
}

bool PVUser::homeDirToBeCopiedByMigration() const {
    return load(&Fields::homeDirToBeCopiedByMigration);
}

void PVUser::setHomeDirToBeCopiedByMigration(bool isCopied) {
    store(&Fields::homeDirToBeCopiedByMigration, isCopied, Property::HomeDirToBeCopiedByMigration);
}

bool PVUser::homeDirToBeSymlinkedByMigration() const {
    return load(&Fields::homeDirToBeSymlinkedByMigration);
}

void PVUser::setHomeDirToBeSymlinkedByMigration(bool isLinked) {
    store(&Fields::homeDirToBeSymlinkedByMigration, isLinked,
          Property::HomeDirToBeSymlinkedByMigration);
}

bool PVUser::cryptwell() const {
    return load(&Fields::cryptwell);
}

void PVUser::setCryptwell(bool isEncrypted) {
    store(&Fields::cryptwell, isEncrypted, Property::Cryptwell);
}

bool PVUser::portableHomeUser() const {
    return load(&Fields::portableHomeUser);
}

void PVUser::setPortableHomeUser(bool isPortable) {
    store(&Fields::portableHomeUser, isPortable, Property::PortableHomeUser);
}

bool PVUser::isConflictingWithAnAdmin() const {
    return load(&Fields::isConflictingWithAnAdmin);
}

void PVUser::setIsConflictingWithAnAdmin(bool isConflicting) {
    store(&Fields::isConflictingWithAnAdmin, isConflicting, Property::IsConflictingWithAnAdmin);
}

bool PVUser::needsAttention() const {
    return load(&Fields::needsAttention);
}

void PVUser::setNeedsAttention(bool needsAttention) {
    store(&Fields::needsAttention, needsAttention, Property::NeedsAttention);
}

} // namespace portavo
