#include "paths/settings/PVConfMigratorPlugin.h"

#include "engine/request/PVMigrationRequest.h"
#include "sources/PVSystem_Daemon.h"

namespace portavo {

void PVConfMigratorPlugin::initWithRequest(const std::shared_ptr<PVMigrationRequest>& request) {
    m_request = request;
    if (!request)
        return;
    if (const auto source = request->sourceSystem.get())
        m_sourceFilesystem = source->fileSystem();
    if (const auto target = request->targetSystem.get())
        m_targetFilesystem = target->fileSystem();
}

} // namespace portavo
