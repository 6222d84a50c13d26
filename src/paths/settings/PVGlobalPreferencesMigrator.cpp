#include "paths/settings/PVGlobalPreferencesMigrator.h"

#include "platform/base/Preferences.h"
#include "platform/base/values/PropertyList.h"
#include "utils/PVLogging.h"

namespace portavo {

namespace {

constexpr std::string_view globalPreferencesFile = "/Library/Preferences/.GlobalPreferences.plist";

} // namespace

void PVGlobalPreferencesMigrator::injectGlobalPreferencesFromPath(const Path& file) {
    const auto preferences = plist::readDictionary(file);
    if (!preferences) {
        PVLogging::error("Couldn't Read GloblalPreferences `{}'", file);
        return;
    }
    injectGlobalPreferencesFromPlist(*preferences);
}

void PVGlobalPreferencesMigrator::injectGlobalPreferencesFromPlist(const Dictionary& preferences) {
    PVLogging::info("Migrating /Library/Preferences/.GlobalPreferences.plist...");
    const Preferences global(Preferences::globalDomain);
    for (const auto& [key, value] : preferences) {
        PVLogging::info(". Migrating `{}'... {}", key, value.isNone() ? "No Value !" : "Ok.");
        if (value.isNone())
            continue;
        // Each write is on the disk when it returns, which is the domain's synchronization.
        if (auto written = global.setValue(key, value); !written)
            PVLogging::info("! Exception while migrating {}", key);
    }
    PVLogging::info("Incoming .GlobalPreferences.plist : {}", Value(preferences));
    const auto now = plist::readDictionary(globalPreferencesFile);
    PVLogging::info("Now Migrated .GlobalPreferences.plist : {}", now ? Value(*now) : Value());
}

} // namespace portavo
