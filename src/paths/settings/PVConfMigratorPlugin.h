#pragma once

#include "platform/base/queues/Clock.h"

#include <memory>
#include <string>

namespace portavo {

class PVMigrationRequest;
class PVSystem_FileManagerProtocol;
class PVConfMigratorPlugin;

/// What a plug-in's executable exports under the name of its principal class: a new instance,
/// which the caller then owns.
using PVConfMigratorPluginFactory = PVConfMigratorPlugin* (*)();

/// The base of a settings plug-in, which carries settings over that no rule can. A plug-in bundle
/// lies outside Portavo; a rule of the "Execute Plugin" kind names it.
///
/// A plug-in runs on a worker thread, and may still run after the rule has given up waiting for
/// it, after its request ended: what it holds of the request is held weakly and may be gone.
class PVConfMigratorPlugin {
public:
    virtual ~PVConfMigratorPlugin() = default;

    /// Keeps the request and the file access of its two systems.
    void initWithRequest(const std::shared_ptr<PVMigrationRequest>& request);

    /// How long run() is expected to take.
    virtual Seconds estimateTime() { return 0s; }
    virtual void run() {}

    /// The principal class it was loaded as, for the log.
    const std::string& className() const { return m_className; }
    void setClassName(std::string name) { m_className = std::move(name); }

    std::shared_ptr<PVMigrationRequest> migrationRequest() const { return m_request.lock(); }
    void setMigrationRequest(const std::shared_ptr<PVMigrationRequest>& request) {
        m_request = request;
    }
    std::shared_ptr<PVSystem_FileManagerProtocol> sourceFilesystem() const {
        return m_sourceFilesystem.lock();
    }
    void setSourceFilesystem(const std::shared_ptr<PVSystem_FileManagerProtocol>& fileSystem) {
        m_sourceFilesystem = fileSystem;
    }
    std::shared_ptr<PVSystem_FileManagerProtocol> targetFilesystem() const {
        return m_targetFilesystem.lock();
    }
    void setTargetFilesystem(const std::shared_ptr<PVSystem_FileManagerProtocol>& fileSystem) {
        m_targetFilesystem = fileSystem;
    }

private:
    std::string m_className = "PVConfMigratorPlugin";
    std::weak_ptr<PVMigrationRequest> m_request;
    std::weak_ptr<PVSystem_FileManagerProtocol> m_sourceFilesystem;
    std::weak_ptr<PVSystem_FileManagerProtocol> m_targetFilesystem;
};

} // namespace portavo
