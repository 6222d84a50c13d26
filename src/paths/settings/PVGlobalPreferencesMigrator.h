#pragma once

#include "platform/base/values/Value.h"
#include "platform/files/Path.h"

namespace portavo {

/// Writes global preferences taken from a source into the running system's global domain, for any
/// user on this computer. For any thread.
class PVGlobalPreferencesMigrator {
public:
    PVGlobalPreferencesMigrator() = delete;

    /// `file` is a property list of this computer.
    static void injectGlobalPreferencesFromPath(const Path& file);
    /// Key by key; one that cannot be written does not keep the others back.
    static void injectGlobalPreferencesFromPlist(const Dictionary& preferences);
};

} // namespace portavo
