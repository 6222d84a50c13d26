#include "windows/PVWindowsCustomPath.h"

#include "platform/base/Exception.h"
#include "platform/base/Format.h"
#include "windows/PVWindowsUser_Daemon.h"

namespace portavo {
namespace {

std::string_view placeName(bool inUserHome) {
    return inUserHome ? "user home" : "system";
}

} // namespace

std::string PVWindowsCustomPath::description() const {
    return fmt::format("Custom Path {} ({}) to {} ({})", windowsPath,
                       placeName(windowsPathRelativeToUserHome), dralPath,
                       placeName(dralPathRelativeToUserHome));
}

std::optional<std::string>
PVWindowsCustomPath::windowsPathForUser(const PVWindowsUser_Daemon& user) const {
    if (!windowsPathRelativeToUserHome) {
        throw Exception(std::string(exceptionName),
                        "Attempted to get absolute path for a custom path that does not reside in "
                        "a Windows' user home.");
    }
    const auto home = user.windowsHomeDirectoryPath();
    if (!home)
        return std::nullopt;
    return *home + windowsPath;
}

} // namespace portavo
