/*
 * Looks up the computer's name and model in a property list obtained through the system's file
 * manager. Nothing is kept between calls: each of these queries locates and parses the file again
 * through preferencesOf().
 */
#include "utils/PVSystemConfiguration.h"

#include "platform/base/values/PropertyList.h"
#include "platform/system/DeviceTypes.h"
#include "utils/access/PVSystem_FileManagerProtocol.h"

namespace portavo {

namespace {

// A file that is missing or cannot be parsed gives an empty Value, so the callers index the result
// without a check.
Value preferencesOf(PVSystem_FileManagerProtocol& system) {
    auto file = PVSystemConfiguration::preferencesFileForSystem(system);
    return file ? plist::read(*file).value_or(Value()) : Value();
}

} // namespace

std::optional<Path>
PVSystemConfiguration::preferencesFileForSystem(PVSystem_FileManagerProtocol& system) {
    // The second place is tried only if the first has no file, which spares a network source
    // another request.
    if (auto file =
            system.makeAvailable("/Library/Preferences/SystemConfiguration/preferences.plist"))
        return file;
    return system.makeAvailable("/private/var/db/SystemConfiguration/preferences.xml");
}

std::optional<std::string>
PVSystemConfiguration::systemNameForSystem(PVSystem_FileManagerProtocol& system) {
    return preferencesOf(system)["System"]["System"]["ComputerName"].asString();
}

std::optional<std::string>
PVSystemConfiguration::modelForSystem(PVSystem_FileManagerProtocol& system) {
    return preferencesOf(system)["Model"].asString();
}

std::string
PVSystemConfiguration::humanReadableModelForSystem(PVSystem_FileManagerProtocol& system) {
    // If no name is known for the code, the generic model code itself is the answer.
    return deviceTypes::nameForModelCode(modelForSystem(system).value_or(""))
        .value_or(std::string(deviceTypes::genericModelCode));
}

} // namespace portavo
