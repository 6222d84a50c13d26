#include "platform/base/values/Coding.h"

#include "platform/base/Exception.h"
#include "platform/base/Format.h"

namespace portavo::coding {

void throwWrongType(const Value& value) {
    throw Exception("InvalidArgumentException",
                    fmt::format("The value {} is of the wrong type.", value));
}

} // namespace portavo::coding
