/*
 * Looks the flag up anew at each call, by domain and then by feature, and keeps no copy here.
 */
#include "platform/system/FeatureFlags.h"

#include "platform/base/Preferences.h"

namespace portavo::featureFlags {

bool isEnabled(std::string_view domain, std::string_view feature, bool byDefault) {
    const Value flags = Preferences::platform().value("FeatureFlags");
    return flags[domain][feature].asBool().value_or(byDefault);
}

} // namespace portavo::featureFlags
