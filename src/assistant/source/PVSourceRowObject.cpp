/*
 * Converts between systems and chooser rows and compares rows by address. The two accessors return
 * null when the row holds the other kind, so callers can probe a row without checking its kind
 * first.
 */
#include "assistant/source/PVSourceRowObject.h"

namespace portavo {

std::shared_ptr<PVSystem_Client> systemOf(const PVSourceRowObject& row) {
    const auto* system = std::get_if<std::shared_ptr<PVSystem_Client>>(&row);
    return system ? *system : nullptr;
}

const Dictionary* datedBackupOf(const PVSourceRowObject& row) {
    const auto* entry = std::get_if<std::shared_ptr<const Dictionary>>(&row);
    return entry ? entry->get() : nullptr;
}

std::vector<PVSourceRowObject> rowsOf(std::vector<std::shared_ptr<PVSystem_Client>> systems) {
    std::vector<PVSourceRowObject> rows;
    rows.reserve(systems.size());
    // The vector was taken by value, so its pointers can be moved out without touching reference
    // counts.
    for (auto& system : systems)
        rows.emplace_back(std::move(system));
    return rows;
}

bool isSameObject(const PVSourceRowObject& left, const PVSourceRowObject& right) {
    return std::visit(
        [](const auto& one, const auto& other) {
            // Going through void pointers lets one lambda serve all four pairings of the two
            // kinds; two null rows count as the same.
            return static_cast<const void*>(one.get()) == static_cast<const void*>(other.get());
        },
        left, right);
}

} // namespace portavo
