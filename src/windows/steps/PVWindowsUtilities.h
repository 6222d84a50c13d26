#pragma once

#include "platform/base/Result.h"
#include "platform/files/Path.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace portavo {

/// The owner, group and mode that a PC step gives to what it copied. What is absent is left.
struct PVFileAttributes {
    std::optional<unsigned> permissions{};
    std::optional<std::uint32_t> ownerID{};
    /// By name in the running system's directory database, such as "staff".
    std::optional<std::string> groupOwnerName{};
    /// Wins over the name.
    std::optional<std::uint32_t> groupOwnerID{};

    /// Those of an item of the running system, its group by id.
    static Result<PVFileAttributes> ofItem(const Path& path);
};

/// What the PC steps share about accounts and owners. Stateless: each call opens and closes its own
/// directory access, so any thread of either process may call it.
class PVWindowsUtilities {
public:
    /// The native attribute that holds a migrated PC user's SID.
    static constexpr std::string_view windowsSIDAttribute = "XMigrationSID";
    /// The full name of the attribute that holds the SID in a user record.
    static std::string sidAttributeName();

    /// SID to record name, of the accounts of the running system that carry a SID mark. None when
    /// the directory database cannot be opened, as in a process that is not root's.
    static std::optional<std::map<std::string, std::string>> migratedWindowsUsers();
    /// Also true when the account already had that SID.
    static bool markUser(std::string_view recordName, std::string_view windowsSID);
    /// On the folder and, when `deep`, on everything below it; a link keeps its mode. Every item
    /// is tried, and the first failure is the answer.
    static Result<void> setAttributesOnDirectory(const Path& folder, bool deep,
                                                 const PVFileAttributes& attributes);
};

} // namespace portavo
