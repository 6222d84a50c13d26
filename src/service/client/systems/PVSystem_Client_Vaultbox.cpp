#include "service/client/systems/PVSystem_Client_Vaultbox.h"

#include "platform/files/Files.h"
#include "platform/system/Installation.h"

namespace portavo {

std::optional<Icon> PVSystem_Client_Vaultbox::idBadge() const {
    static const bool present = files::exists(installation::resource(Path("Backlore.icns")));
    return present ? std::optional(Icon{"Backlore"}) : std::nullopt;
}

} // namespace portavo
