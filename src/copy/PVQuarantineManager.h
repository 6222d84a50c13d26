#pragma once

#include "platform/base/Error.h"
#include "platform/files/Path.h"

#include <atomic>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace portavo {

/// The folder of relocated items, relative to a system root.
inline constexpr std::string_view PVQuarantineBasePath = "/Users/Shared/Relocated Items/";
/// The folder's attribute that holds the reasons: eight bytes, little-endian.
inline constexpr std::string_view ReasonFlagsXATTR = "com.quinvo.korlane.MigrationQuarantineReason";

/// Why items were relocated. The values combine.
enum class PVQuarantineReason : std::uint64_t {
    None = 0,
    Security = 1,
    Configuration = 2,
    Incompatible = 4,
};

constexpr PVQuarantineReason operator|(PVQuarantineReason left, PVQuarantineReason right) {
    return PVQuarantineReason{std::to_underlying(left) | std::to_underlying(right)};
}

constexpr bool includes(PVQuarantineReason reasons, PVQuarantineReason reason) {
    return (std::to_underlying(reasons) & std::to_underlying(reason)) != 0;
}

/// Knows the folder into which a migration moves what may not stay where it is, and which reasons
/// it has had for that. Thread-safe.
class PVQuarantineManager {
public:
    static PVQuarantineManager& sharedManager();

    PVQuarantineReason seenReasons() const { return PVQuarantineReason{m_seenReasons.load()}; }
    void setSeenReasons(PVQuarantineReason reasons) { m_seenReasons = std::to_underlying(reasons); }

    /// The sub-folder of the lowest reason given, relative to a system root; all of them are noted
    /// as seen. None, and nothing noted, if there is no known reason among them.
    std::optional<Path> quarantineLocationForReason(PVQuarantineReason reason);

    /// Renames an earlier migration's folder, so that this one starts its own.
    void moveAsideExistingQuarantineAtRoot(const Path& root) const;
    /// Takes from the relocated items whatever would keep a person from deleting them.
    void clearSecurityFromQuarantineAtRoot(const Path& root) const;
    /// Writes the seen reasons, if any, onto the folder.
    void markRelocatedItemsWithMetadata(const Path& folder) const;

    /// Writes the document that explains the folder's contents.
    void generateSummaryDocument(const Path& folder, const std::vector<Error>& errors);

private:
    PVQuarantineManager() = default;

    std::atomic<std::uint64_t> m_seenReasons = 0;
};

} // namespace portavo
