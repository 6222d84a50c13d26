/*
 * Splits an entry's path into components and compares positions in the order in which the walk
 * visits them. Components decide first; `leave` counts only when both positions name the same item
 * or one is a folder above the other. A position also converts to a value and back, with its
 * components as bytes.
 */
#include "networking/actions/PVNCopyPosition.h"

namespace portavo {

// An empty path, the copied item itself, gives no components.
PVNCopyPosition PVNCopyPosition::of(const std::string& path, bool leave) {
    PVNCopyPosition position{{}, leave};
    std::size_t start = 0;
    while (!path.empty()) {
        const std::size_t end = path.find('/', start);
        position.components.push_back(path.substr(start, end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return position;
}

// The walk runs "a", "a/b", the second entry of "a", then "a-b". Comparing whole paths would put
// "a-b" before "a/b", because "-" sorts before "/".
std::strong_ordering PVNCopyPosition::operator<=>(const PVNCopyPosition& other) const {
    const std::size_t common = std::min(components.size(), other.components.size());
    for (std::size_t index = 0; index < common; ++index)
        if (auto order = components[index] <=> other.components[index]; order != 0)
            return order;
    if (components.size() == other.components.size())
        return leave <=> other.leave;
    // The shorter one is a folder above the other: its second entry comes after, its first before.
    if (components.size() < other.components.size())
        return leave ? std::strong_ordering::greater : std::strong_ordering::less;
    return other.leave ? std::strong_ordering::less : std::strong_ordering::greater;
}

Value PVNCopyPosition::toValue() const {
    Array parts;
    for (const std::string& component : components)
        parts.emplace_back(Data{component});
    return Dictionary{{"Components", std::move(parts)}, {"Leave", leave}};
}

std::optional<PVNCopyPosition> PVNCopyPosition::fromValue(const Value& value) {
    if (!value.is(Value::Kind::Dictionary))
        return std::nullopt;
    // An absent `Leave` reads as false, while a component that is not data voids the whole
    // position.
    PVNCopyPosition position{{}, value["Leave"].isTrue()};
    for (const Value& part : value["Components"].array()) {
        auto data = part.asData();
        if (!data)
            return std::nullopt;
        position.components.push_back(std::move(data->bytes));
    }
    return position;
}

} // namespace portavo
