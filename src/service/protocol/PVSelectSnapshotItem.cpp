#include "service/protocol/PVSelectSnapshotItem.h"

namespace portavo {

Value PVSelectSnapshotItem::toValue() const {
    Dictionary fields;
    if (uuid)
        put(fields, "uuid", Value(*uuid));
    if (date)
        put(fields, "date", Value(*date));
    if (machineName)
        put(fields, "machineName", Value(*machineName));
    return Value(Object{std::string(className), std::move(fields)});
}

std::optional<PVSelectSnapshotItem> PVSelectSnapshotItem::fromValue(const Value& value) {
    const Object* object = value.object();
    if (!object || object->className != className)
        return std::nullopt;
    return PVSelectSnapshotItem{
        .uuid = lookUp(object->fields, "uuid").asString(),
        .date = lookUp(object->fields, "date").asDate(),
        .machineName = lookUp(object->fields, "machineName").asString(),
    };
}

} // namespace portavo
