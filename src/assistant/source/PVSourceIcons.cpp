#include "assistant/source/PVSourceIcons.h"

#include "assistant/PVAssistantIcons.h"
#include "service/client/PVSystem_Client.h"

namespace portavo {

std::string_view sourceIconName(const PVSystem_Client& system) {
    if (system.ineligible())
        return "source-unavailable";
    switch (system.systemType()) {
    case PVSystemType::EncryptedLocalVolume:
        // Only a locked volume is of this kind.
        return "disk-lock";
    case PVSystemType::LocalVolume:
    case PVSystemType::ArchiveAndInstall:
    case PVSystemType::ManualMount:
        return "source-disk";
    case PVSystemType::BackloreDisk:
    case PVSystemType::BackloreBackup:
    case PVSystemType::BackloreSparseBundle:
        return "source-backup";
    case PVSystemType::NetworkVolume:
    case PVSystemType::Vaultbox:
    case PVSystemType::RemoteDiskShare:
        return "source-network";
    case PVSystemType::NetworkSource:
        return "source-computer";
    case PVSystemType::Windows:
        return "source-windows";
    case PVSystemType::Ineligible:
    case PVSystemType::WindowsIneligible:
        break;
    }
    return "source-unavailable";
}

QPixmap sourcePixmap(const PVSystem_Client& system, int size, qreal devicePixelRatio) {
    return assistantPixmap(sourceIconName(system), size, devicePixelRatio);
}

QPixmap sourcePixmap(const Icon& icon, int size, qreal devicePixelRatio) {
    const bool folder = icon.name.contains("folder");
    return assistantPixmap(folder ? "source-folder" : "source-disk", size, devicePixelRatio);
}

} // namespace portavo
