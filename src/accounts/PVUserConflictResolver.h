#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace portavo {

class PVMigrationRequest;
class PVSystem;

inline constexpr std::string_view PVUserConflictResolverErrorDomain =
    "PVUserConflictResolverErrorDomain";

/// Keeps two accounts of the target from sharing a UUID. Conflicts of names are settled by the
/// person, in the assistant. Thread-safe.
class PVUserConflictResolver {
public:
    PVUserConflictResolver() = delete;

    /// Gives a `newUUID` to each entry whose user's UUID is taken on the destination, or who has
    /// none. An account that is replaced gives up its own.
    static bool determineAndResolveUUIDUserConflictsForRequest(const PVMigrationRequest& request,
                                                               PVSystem& destination);

    /// The first from `number` upwards that is not taken; none for a number below 1.
    static std::optional<std::int32_t> findNextNumberAbove(std::int32_t number,
                                                           const std::set<std::int32_t>& taken);
    static std::string findUUIDNotInList(const std::set<std::string>& taken);
};

} // namespace portavo
