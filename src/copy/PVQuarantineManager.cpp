#include "copy/PVQuarantineManager.h"

#include "platform/base/text/Localization.h"
#include "platform/files/Attributes.h"
#include "platform/files/Walker.h"
#include "utils/PVLogging.h"

namespace portavo {
namespace {

constexpr std::pair<PVQuarantineReason, std::string_view> reasonFolders[] = {
    {PVQuarantineReason::Security, "Security"},
    {PVQuarantineReason::Configuration, "Configuration"},
    {PVQuarantineReason::Incompatible, "Incompatible"},
};

constexpr int namesForEarlierFolders = 100;

constexpr std::uint32_t protectionFlags = files::flag::userImmutable |
                                          files::flag::systemImmutable | files::flag::restricted |
                                          files::flag::noUnlink;
constexpr std::string_view protectionAttribute = "com.quinvo.sealward";

void clearProtection(const Path& item) {
    if (const auto flags = files::flags(item); flags && (*flags & protectionFlags) != 0) {
        if (!files::setFlags(item, *flags & ~protectionFlags))
            PVLogging::warning("Quarantine Permissions Cleanup: Couldn't clear flags from {}",
                               item);
    }
    if (const auto value = files::attribute(item, protectionAttribute); value && !value->empty()) {
        if (!files::removeAttribute(item, protectionAttribute))
            PVLogging::warning("Quarantine Permissions Cleanup: Couldn't clear xattr from {}",
                               item);
    }
}

std::string littleEndianBytes(std::uint64_t number) {
    std::string bytes;
    for (int shift = 0; shift < 64; shift += 8)
        bytes.push_back(static_cast<char>(number >> shift));
    return bytes;
}

} // namespace

PVQuarantineManager& PVQuarantineManager::sharedManager() {
    static auto& manager = *new PVQuarantineManager;
    return manager;
}

std::optional<Path> PVQuarantineManager::quarantineLocationForReason(PVQuarantineReason reason) {
    for (const auto& [known, folder] : reasonFolders) {
        if (includes(reason, known)) {
            m_seenReasons |= std::to_underlying(reason);
            return (Path(PVQuarantineBasePath) / folder).asFolder();
        }
    }
    return std::nullopt;
}

void PVQuarantineManager::moveAsideExistingQuarantineAtRoot(const Path& root) const {
    const Path folder = root / PVQuarantineBasePath;
    if (!files::isPresent(folder))
        return;

    // With every name taken, or if the rename fails, this migration adds to the earlier folder.
    for (int number = 0; number < namesForEarlierFolders; ++number) {
        const std::string suffix = number == 0 ? "" : fmt::format(" {}", number);
        const Path candidate =
            folder.parent() / localized("PV_QUARANTINE_PREVIOUSLY_RELOCATED_FOLDER_NAME", suffix);
        if (!files::isPresent(candidate)) {
            std::ignore = files::rename(folder, candidate);
            return;
        }
    }
}

void PVQuarantineManager::clearSecurityFromQuarantineAtRoot(const Path& root) const {
    const Path folder = root / PVQuarantineBasePath;
    if (!files::isPresent(folder)) {
        PVLogging::info("Quarantine Permissions Cleanup: Didn't find {}", folder);
        return;
    }
    PVLogging::info("Quarantine Permissions Cleanup: Checking {}", folder);

    files::Walker walker(folder, {.forWriting = true});
    while (const files::Walker::Entry* entry = walker.next()) {
        if (entry->depth > 0 && entry->visit != files::Walker::Visit::LeaveFolder)
            clearProtection(entry->path);
    }
}

void PVQuarantineManager::markRelocatedItemsWithMetadata(const Path& folder) const {
    const std::uint64_t reasons = m_seenReasons;
    if (reasons == 0)
        return;
    if (files::setAttribute(folder, ReasonFlagsXATTR, littleEndianBytes(reasons)))
        PVLogging::info("renderPDF: Set xattr on {} to {}", folder, reasons);
    else
        PVLogging::error("renderPDF: Unable to set xattr on {}", folder);
}

} // namespace portavo
