/*
 * Keeps one process-wide table of transformers by name, which both static methods reach through
 * its guard.
 */
#include "assistant/customize/PVValueTransformer.h"

#include "platform/base/Guarded.h"

#include <map>

namespace portavo {
namespace {

using Table = std::map<std::string, std::shared_ptr<const PVValueTransformer>, std::less<>>;

Guarded<Table>& table() {
    // Allocated and never deleted, so it can still be used while other static objects are
    // destroyed.
    static auto& all = *new Guarded<Table>;
    return all;
}

} // namespace

void PVValueTransformer::setValueTransformer(std::shared_ptr<const PVValueTransformer> transformer,
                                             std::string name) {
    table().with([&](Table& all) { all[std::move(name)] = std::move(transformer); });
}

std::shared_ptr<const PVValueTransformer>
PVValueTransformer::valueTransformerForName(std::string_view name) {
    // The pointer is copied out, so a transformer found here outlives its later replacement.
    return table().with([&](Table& all) -> std::shared_ptr<const PVValueTransformer> {
        const auto found = all.find(name);
        return found == all.end() ? nullptr : found->second;
    });
}

} // namespace portavo
