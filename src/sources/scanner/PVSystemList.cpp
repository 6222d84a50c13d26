/*
 * Reads and changes the entries on the list's queue and hands out shared pointers, which stay
 * valid when an entry goes.
 */
#include "sources/scanner/PVSystemList.h"

#include <ranges>

namespace portavo {

std::vector<std::shared_ptr<PVSystem_Daemon>> PVSystemList::systems() {
    return with([](const Entries& entries) {
        const auto values = entries | std::views::values;
        return std::vector(values.begin(), values.end());
    });
}

std::shared_ptr<PVSystem_Daemon> PVSystemList::find(const PVPrimaryIdentifier& identifier) {
    return with([&](const Entries& entries) {
        const auto found = entries.find(identifier);
        return found == entries.end() ? nullptr : found->second;
    });
}

// Compares objects, not identifiers, so a replica that has taken the entry meanwhile is left in
// place.
bool PVSystemList::erase(const std::shared_ptr<PVSystem_Daemon>& system) {
    return with([&](Entries& entries) {
        return std::erase_if(entries, [&](const auto& entry) { return entry.second == system; }) >
               0;
    });
}

} // namespace portavo
