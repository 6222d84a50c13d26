#include "windows/PVManagedPreferences.h"

#include "platform/base/Preferences.h"
#include "utils/PVLogging.h"

namespace portavo {

Value PVManagedPreferences::loadPreferenceValueForKey(std::string_view key) {
    Value value = Preferences(PVManagedPreferencesDomain).forcedValue(key);
    if (value.isNone())
        PVLogging::error("Preference for \"{}\" are not trusted or do not exist", key);
    return value;
}

} // namespace portavo
