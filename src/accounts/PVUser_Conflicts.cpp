#include "accounts/PVUser.h"
#include "platform/base/Exception.h"
#include "platform/base/text/Text.h"
#include "sources/PVSystem.h"

namespace portavo {

namespace conflict = PVUserConflictStateFlags;
namespace option = PVUserConflictResolutionOptions;

std::string PVUser::shortNameForImport() const {
    std::string chosen = load(&Fields::shortNameOverride);
    return chosen.empty() ? name() : chosen;
}

void PVUser::setShortNameForImport(std::string name) {
    store(&Fields::shortNameOverride, std::move(name), Property::ShortNameForImport);
}

std::string PVUser::longNameForImport() const {
    std::string chosen = load(&Fields::longNameOverride);
    return chosen.empty() ? fullName() : chosen;
}

void PVUser::setLongNameForImport(std::string name) {
    store(&Fields::longNameOverride, std::move(name), Property::LongNameForImport);
}

void PVUser::resetNamesForImport() {
    setShortNameForImport("");
    setLongNameForImport("");
}

std::uint64_t PVUser::userConflictResolutionOptions() const {
    return load(&Fields::resolutionOptions);
}

void PVUser::setUserConflictResolutionOptions(std::uint64_t options) {
    store(&Fields::resolutionOptions, options, Property::UserConflictResolutionOptions);
    announce(Property::AllowOverwriteOfConflictedShortName);
    announce(Property::ShouldOverwriteConflictedShortName);
    announce(Property::ShouldPreserveConflictedHomeDirectory);
}

void PVUser::setResolutionOption(std::uint64_t option, bool isSet) {
    const std::uint64_t options = userConflictResolutionOptions();
    setUserConflictResolutionOptions(isSet ? options | option : options & ~option);
}

bool PVUser::allowOverwriteOfConflictedShortName() const {
    // Of the system's own accounts only root is ever replaced.
    return (userConflictResolutionOptions() & option::allowOverwrite) &&
           (uid() >= lowestMigratableUid || uid() == 0);
}

void PVUser::setAllowOverwriteOfConflictedShortName(bool allow) {
    if (allow != allowOverwriteOfConflictedShortName())
        setResolutionOption(option::allowOverwrite, allow);
}

bool PVUser::shouldOverwriteConflictedShortName() const {
    return (userConflictResolutionOptions() & option::overwrite) &&
           allowOverwriteOfConflictedShortName();
}

void PVUser::setShouldOverwriteConflictedShortName(bool overwrite) {
    if (overwrite != shouldOverwriteConflictedShortName())
        setResolutionOption(option::overwrite, overwrite && allowOverwriteOfConflictedShortName());
}

bool PVUser::shouldPreserveConflictedHomeDirectory() const {
    return (userConflictResolutionOptions() & option::preserveHome) &&
           allowOverwriteOfConflictedShortName();
}

void PVUser::setShouldPreserveConflictedHomeDirectory(bool preserve) {
    if (preserve != shouldPreserveConflictedHomeDirectory())
        setResolutionOption(option::preserveHome,
                            preserve && allowOverwriteOfConflictedShortName());
}

std::uint64_t PVUser::userConflictState() const {
    return load(&Fields::conflictState);
}

void PVUser::setUserConflictState(std::uint64_t state) {
    if (state == userConflictState())
        return;
    store(&Fields::conflictState, state, Property::UserConflictState);
    announce(Property::ShortNameHasConflict);
    announce(Property::LongNameHasConflict);
}

bool PVUser::shortNameHasConflict() const {
    return shortNameHasConflictWithOtherShortName() ||
           (userConflictState() & conflict::shortIsTargetLong);
}

bool PVUser::shortNameHasConflictWithOtherShortName() const {
    return userConflictState() & (conflict::shortIsTargetShort | conflict::shortIsOtherShort |
                                  conflict::shortIsOtherLong);
}

bool PVUser::longNameHasConflict() const {
    return userConflictState() & (conflict::longIsTargetLong | conflict::longIsTargetShort |
                                  conflict::longIsOtherLong | conflict::longIsOtherShort);
}

std::string PVUser::sanitizedLoginStringForComparison(std::string_view name) {
    return text::trimmed(text::lowercased(name), " \t\r\n\v\f");
}

void PVUser::updateConflictStateForSystem(const PVSystem& target,
                                          const std::vector<std::shared_ptr<PVUser>>& otherUsers) {
    if (sourceSystem().get() == &target)
        throw Exception("Cannot determine conflicts.",
                        "Cannot determine conflicts for Migration to the same destination system "
                        "as this user record.");

    if (dontNeedToCopyUserHome()) {
        if (userConflictResolutionOptions() != 0)
            setUserConflictResolutionOptions(0);
        setUserConflictState(0);
        return;
    }

    std::uint64_t state = 0;
    for (const auto& other : otherUsers) {
        if (other.get() != this)
            state |= conflictsWithUser(*other);
    }
    setUserConflictState(state | conflictsWithAccountsOf(target));
}

std::uint64_t PVUser::conflictsWithUser(const PVUser& other) const {
    auto clash = [](const std::string& own, const std::string& theirs, std::uint64_t flag) {
        const bool isSame =
            !own.empty() && !theirs.empty() &&
            sanitizedLoginStringForComparison(own) == sanitizedLoginStringForComparison(theirs);
        return isSame ? flag : 0;
    };
    return clash(shortNameForImport(), other.shortNameForImport(), conflict::shortIsOtherShort) |
           clash(longNameForImport(), other.longNameForImport(), conflict::longIsOtherLong) |
           clash(shortNameForImport(), other.longNameForImport(), conflict::shortIsOtherLong) |
           clash(longNameForImport(), other.shortNameForImport(), conflict::longIsOtherShort);
}

std::uint64_t PVUser::conflictsWithAccountsOf(const PVSystem& target) {
    const std::string shortName = shortNameForImport();
    const std::string longName = longNameForImport();
    auto byShortName = [&](const std::string& name) {
        return name.empty() ? nullptr : target.getUser(name);
    };
    auto byLongName = [&](const std::string& name) {
        return name.empty() ? nullptr : target.getUserByLongName(name);
    };

    const std::shared_ptr<PVUser> namesake = byShortName(shortName);
    const std::shared_ptr<PVUser> replaced =
        shouldOverwriteConflictedShortName() ? namesake : nullptr;
    std::uint64_t state = 0;
    auto consider = [&](const std::shared_ptr<PVUser>& account, std::uint64_t flag) {
        if (!account || account == replaced)
            return;
        state |= flag;
        setIsConflictingWithAnAdmin(account->isAdminUser());
    };
    consider(namesake, conflict::shortIsTargetShort);
    consider(byShortName(longName), conflict::longIsTargetShort);
    consider(byLongName(shortName), conflict::shortIsTargetLong);
    consider(byLongName(longName), conflict::longIsTargetLong);
    return state;
}

} // namespace portavo
