#include "service/protocol/PVPropertyTable.h"

#include "platform/base/Exception.h"
#include "platform/base/Format.h"

namespace portavo::propertyCoding {

void throwWrongType(const Value& value) {
    throw Exception("InvalidArgumentException",
                    fmt::format("The property cannot hold the value {}.", value));
}

} // namespace portavo::propertyCoding
