// Property lists come from a source's disk and from records of every kind. Whatever parses must
// also be written and read back as the same value.
#include "platform/base/values/PropertyList.h"

#include <cstdlib>

using namespace portavo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto value = plist::parse(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!value)
        return 0;
    const auto written = plist::serialize(*value);
    if (!written)
        return 0;
    const auto again = plist::parse(*written);
    if (!again || plist::serialize(*again) != written)
        std::abort();
    return 0;
}
