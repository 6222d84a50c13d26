#include "sources/PVSystem_Daemon.h"

#include "platform/base/values/PropertyList.h"
#include "platform/system/network/NetworkInterfaces.h"
#include "utils/PVLogging.h"
#include "utils/PVSystemConfiguration.h"
#include "utils/access/PVSystem_FileManagerProtocol.h"

namespace portavo {

namespace {

std::optional<Dictionary> dictionaryIn(const Path& file) {
    auto dictionary = plist::readDictionary(file);
    return dictionary ? std::optional(std::move(*dictionary)) : std::nullopt;
}

} // namespace

std::optional<Dictionary> PVSystem_Daemon::networkPreferences() const {
    auto access = fileSystem();
    if (auto file =
            access ? PVSystemConfiguration::preferencesFileForSystem(*access) : std::nullopt)
        return dictionaryIn(*file);
    PVLogging::error("Couldn't get system config prefs");
    return std::nullopt;
}

std::optional<Dictionary> PVSystem_Daemon::networkInterfaces() const {
    if (auto root = path()) {
        for (const char* file : {"/Library/Preferences/SystemConfiguration/NetworkInterfaces.plist",
                                 "/private/var/db/SystemConfiguration/NetworkInterfaces.xml"}) {
            if (files::exists(*root / file))
                return dictionaryIn(*root / file);
        }
    }
    PVLogging::error("Couldn't get system network interfaces list");
    return std::nullopt;
}

std::optional<std::string> PVSystem_Daemon::macAddress() const {
    if (isRunningSystem())
        return CopyPrimaryNetworkInterfaceHardwareAddressString();

    const Value preferences = networkPreferences();
    for (const auto& [identifier, service] : preferences["NetworkServices"].dictionary()) {
        if (auto address = service["Ethernet"]["MACAddress"].asString())
            return address;
    }
    return std::nullopt;
}

std::optional<std::string> PVSystem_Daemon::autoLoginShortName() const {
    auto access = fileSystem();
    if (!access)
        return std::nullopt;
    const Value login = access->readDictionary("/Library/Preferences/com.quinvo.loginscreen.plist");
    return login["autoLoginUser"].asString();
}

bool PVSystem_Daemon::slashUsersIsASymlink() const {
    auto root = path();
    return root && files::isLink(*root / "Users");
}

} // namespace portavo
