#include "service/client/PVSystem_Client.h"
#include "service/client/systems/PVSystem_Client_ArchiveAndInstallBased.h"
#include "service/client/systems/PVSystem_Client_BLSparseBundle.h"
#include "service/client/systems/PVSystem_Client_BackloreBased.h"
#include "service/client/systems/PVSystem_Client_BackloreDisk.h"
#include "service/client/systems/PVSystem_Client_DLDiskBased.h"
#include "service/client/systems/PVSystem_Client_Ineligible.h"
#include "service/client/systems/PVSystem_Client_RemoteDiskShare.h"
#include "service/client/systems/PVSystem_Client_Vaultbox.h"
#include "service/client/systems/PVSystem_Client_Windows.h"
#include "service/protocol/PVQPCUtilities.h"

namespace portavo {

namespace {

std::shared_ptr<PVSystem_Client> makeKind(PVSystemClass systemClass) {
    using enum PVSystemClass;
    switch (systemClass) {
    case Plain:
        return nullptr;
    case DLDiskBased:
        return std::make_shared<PVSystem_Client_DLDiskBased>();
    case ArchiveAndInstallBased:
        return std::make_shared<PVSystem_Client_ArchiveAndInstallBased>();
    case Network:
        return std::make_shared<PVSystem_Client_Network>();
    case Windows:
        return std::make_shared<PVSystem_Client_Windows>();
    case BackloreBased:
        return std::make_shared<PVSystem_Client_BackloreBased>();
    case BackloreDisk:
        return std::make_shared<PVSystem_Client_BackloreDisk>();
    case BLSparseBundle:
        return std::make_shared<PVSystem_Client_BLSparseBundle>();
    case RemoteBLDiskShare:
        return std::make_shared<PVSystem_Client_RemoteBLDiskShare>();
    case RemoteDiskShare:
        return std::make_shared<PVSystem_Client_RemoteDiskShare>();
    case Vaultbox:
        return std::make_shared<PVSystem_Client_Vaultbox>();
    case Ineligible:
        return std::make_shared<PVSystem_Client_Ineligible>();
    }
    return nullptr;
}

} // namespace

std::shared_ptr<PVSystem_Client> PVSystem_Client::proxyFromDict(const Dictionary& dictionary) {
    const auto className = lookUp(dictionary, PVQPCUtilities::representedClassKey).asString();
    const PVSystemClass systemClass = guiClassFromSystemClass(className.value_or(""));
    std::shared_ptr<PVSystem_Client> system = makeKind(systemClass);
    if (!system)
        system.reset(new PVSystem_Client);
    system->updateFromDictRepresentation(dictionary, true);
    return system;
}

} // namespace portavo
