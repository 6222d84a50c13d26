#pragma once

#include "platform/base/values/Value.h"

#include <string_view>

namespace portavo {

// The managed settings of the custom paths that are copied from a PC
inline constexpr std::string_view PVManagedPreferencesDomain = "com.quinvo.portavo";
inline constexpr std::string_view PVManagedPreferencesCustomBehaviorKey = "CustomBehavior";
inline constexpr std::string_view PVManagedPreferencesCustomBehaviorContextKey = "Context";
inline constexpr std::string_view PVManagedPreferencesCustomBehaviorContextWindowsValue = "Windows";
inline constexpr std::string_view PVManagedPreferencesCustomBehaviorPathsKey = "Paths";
inline constexpr std::string_view PVManagedPreferencesCustomBehaviorSourcePathKey = "SourcePath";
inline constexpr std::string_view PVManagedPreferencesCustomBehaviorSourcePathUserHomeKey =
    "SourcePathInUserHome";
inline constexpr std::string_view PVManagedPreferencesCustomBehaviorTargetPathKey = "TargetPath";
inline constexpr std::string_view PVManagedPreferencesCustomBehaviorTargetPathUserHomeKey =
    "TargetPathInUserHome";

/// What an administrator imposes on Portavo. Thread-safe.
class PVManagedPreferences {
public:
    /// The key's value in PVManagedPreferencesDomain if it is forced, never one that a user set;
    /// else none, after an error line.
    static Value loadPreferenceValueForKey(std::string_view key);
};

} // namespace portavo
