#include "platform/system/root/SystemVersion.h"

#include "platform/base/values/PropertyList.h"

namespace portavo {

SystemVersion SystemVersion::running() {
    const Value contents = plist::read(file).value_or(Value());
    return {.productVersion = contents["ProductVersion"].asString().value_or(""),
            .buildVersion = contents["ProductBuildVersion"].asString().value_or("")};
}

} // namespace portavo
