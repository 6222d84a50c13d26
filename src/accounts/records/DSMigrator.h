#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace portavo {

class PVDBEntry;
class PVSystem_Daemon;

/// Copies directory records, unchanged, from one system's database to another's. Thread-safe.
class DSMigrator {
public:
    DSMigrator() = delete;

    /// The record types; none if the database cannot be opened.
    static std::optional<std::vector<std::string>> allRecordsForSystem(PVSystem_Daemon& system);

    /// False only if a database cannot be opened: a record that is refused is logged.
    static bool copyAllDSRecords(std::string_view type, PVSystem_Daemon& source,
                                 PVSystem_Daemon& target, bool commitChanges);
    /// With a list, a record that the target has gains the values of those attributes.
    static bool copyAllDSRecords(std::string_view type, PVSystem_Daemon& source,
                                 PVSystem_Daemon& target,
                                 const std::optional<std::vector<std::string>>& mergeAttributes,
                                 bool commitChanges);

    /// The hash file that old systems keep outside the database. The target's is never replaced.
    static bool copyHashPassword(const PVDBEntry& user, PVSystem_Daemon& source,
                                 PVSystem_Daemon& target);
};

} // namespace portavo
