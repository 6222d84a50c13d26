#pragma once

#include "platform/base/Error.h"
#include "platform/base/Guarded.h"
#include "platform/files/Path.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace portavo {

namespace ipc {
class Connection;
}
class PVRichText;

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

    // PVQuarantineManager_Summary.cpp

    /// Writes into the folder the document that explains its contents, in each language that
    /// Portavo has: why items were relocated, and which files of `errors` (those of code 1)
    /// failed to copy. Nothing is written when there is nothing to explain. It blocks while the
    /// document renderer works.
    void generateSummaryDocument(const Path& folder, const std::vector<Error>& errors);
    /// The same for the folder of this computer.
    void generateSummaryDocumentWithErrors(const std::vector<Error>& errors);
    /// The empty document package in the folder; none if it cannot be made.
    std::optional<Path> createLPDFShellAt(const Path& folder) const;
    /// Through the renderer that the generation connected to.
    bool renderPDF(const PVRichText& text, const Path& destination) const;

    /// The renderer's connection, while a document is being made.
    std::shared_ptr<ipc::Connection> pdfQPCConnection() const { return m_pdfQPCConnection.get(); }

private:
    PVQuarantineManager() = default;

    std::atomic<std::uint64_t> m_seenReasons = 0;
    Guarded<std::shared_ptr<ipc::Connection>> m_pdfQPCConnection;
};

} // namespace portavo
