#include "platform/system/root/ServerInformation.h"

#include "platform/files/Files.h"

namespace portavo::serverInformation {

bool isServerVolume(const Path& root) {
    return files::exists(root / serverApplication) || files::exists(root / serverVersionFile);
}

bool isConfigured(const Path& root) {
    return files::exists(root / setupDoneMarker);
}

} // namespace portavo::serverInformation
