#include "service/client/systems/PVSystem_Client_ArchiveAndInstallBased.h"

#include "platform/base/text/Localization.h"

namespace portavo {

std::string PVSystem_Client_ArchiveAndInstallBased::displayName() const {
    return fmt::format("{} ({})", volumeName().value_or(""),
                       localized("ARCHIVED_AND_INSTALL_SYSTEM"));
}

std::optional<std::string> PVSystem_Client_ArchiveAndInstallBased::displayState() const {
    return localized("ARCHIVED_AND_INSTALL_SYSTEM");
}

} // namespace portavo
