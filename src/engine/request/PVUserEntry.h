#pragma once

#include "platform/base/Guarded.h"
#include "platform/base/values/Value.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace portavo {

class PVUser;

inline constexpr char PVREQUEST_REPLACE_KEY[] = "replacePrevious";
inline constexpr char PVREQUEST_REPLACE_NONCONFLICTINGNAME_KEY[] = "nonConflictingShortName";

/// One user to migrate: what was chosen for that user, and what the steps decide on the way.
struct PVUserEntry {
    // Chosen in the assistant

    /// The short name on the source.
    std::string oldShortName{};
    /// The short name on the target.
    std::optional<std::string> newShortName{};
    std::optional<std::string> newLongName{};
    /// What is left out of the home folder.
    std::optional<std::vector<std::string>> excludedPaths{};
    /// The user replaces an account of the target.
    bool replacePrevious = false;
    /// The replaced account's home folder is kept.
    bool preserveExisting = false;
    /// The account to replace, where that is not the one called oldShortName.
    std::optional<std::string> nonConflictingShortName{};
    /// Never stored and never described.
    std::optional<std::string> clearPassword{};
    bool shouldPromoteToAdmin = false;

    // Set when the run is planned

    /// The user on the source. It stays in this process.
    std::shared_ptr<PVUser> userObject{};
    // The names that the account steps use.
    std::optional<std::string> shortName{};
    std::optional<std::string> longName{};

    // Set by the steps

    /// For an account whose own UUID is taken on the target.
    std::optional<std::string> newUUID{};
    /// The home folder, below the target's root.
    std::optional<Path> homeDir{};
    std::optional<std::string> userShell{};
    std::optional<std::string> authenticationHint{};

    // Only for the user of a PC

    /// What the per-user helper is to import.
    struct ImportParameters {
        Array user;
        /// By component type.
        std::map<std::int64_t, Array> components;

        /// {"User": user, "Components": components}, for the per-user helper only.
        Value toValue() const;
        /// Parts of another type are left out.
        static std::optional<ImportParameters> fromValue(const Value& value);
        bool operator==(const ImportParameters&) const = default;
    };

    std::optional<std::string> oldLongName{};
    /// Dictionaries that each hold an encoded component under "component".
    Array selectedComponents{};
    std::optional<Path> uniqueHome{};
    std::optional<std::uint32_t> finalUID{};
    /// It holds passwords, and stays in this process.
    std::optional<ImportParameters> importParameters{};

    /// The target account that goes if replacePrevious is set.
    const std::string& nameToReplace() const {
        return nonConflictingShortName ? *nonConflictingShortName : oldShortName;
    }

    /// Sets what the plan sets, given the user on the source.
    void resolveTo(std::shared_ptr<PVUser> user);

    /// Without what stays in this process, but with the password.
    Dictionary dictionary() const;
    static PVUserEntry fromDictionary(const Value& dictionary);
    /// For the log, so without any secret.
    std::string description() const;
};

/// An entry that the request and the steps share, from any thread:
///
///     auto name = entry->get().shortName;
///     entry->with([&](PVUserEntry& fields) { fields.homeDir = home; });
///
/// Such a change is saved with the next one that the request hears of.
using PVSharedUserEntry = std::shared_ptr<Guarded<PVUserEntry>>;

inline PVSharedUserEntry makeShared(PVUserEntry entry) {
    return std::make_shared<Guarded<PVUserEntry>>(std::move(entry));
}

} // namespace portavo
