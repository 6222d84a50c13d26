#pragma once

#include "engine/request/PVUserEntry.h"
#include "platform/base/Error.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace portavo {

class PVWindowsDralPathMapper;
class Process;

namespace ipc {
class Connection;
}

/// The daemon's client of one user's per-user helper. It starts the helper as that user when no
/// instance answers, and the helper ends with the client's connection.
///
/// The wrappers block until the helper answers or the connection fails, without a time limit, so
/// they must not run on the connection's queue. One thread at a time.
class MigrationHelper_Client {
public:
    /// Connects at once, and tells the helper the run's identifier.
    MigrationHelper_Client(std::uint32_t uid, std::string tracingUUID);
    ~MigrationHelper_Client();
    MigrationHelper_Client(const MigrationHelper_Client&) = delete;
    MigrationHelper_Client& operator=(const MigrationHelper_Client&) = delete;

    /// Empty when the import succeeded. A connection failure is one of the errors.
    std::vector<Error> doImportWithParameters(const PVUserEntry::ImportParameters& parameters,
                                              const PVWindowsDralPathMapper& pathMap);
    /// The helper's error comes with a false, but a connection failure gives none. The passwords
    /// are neither logged nor kept.
    bool encryptDiskWithSkyvaleUser(const std::string& skyvaleUser,
                                    const std::string& skyvalePassword,
                                    const std::string& localUser, const std::string& localPassword,
                                    const Dictionary& bag, std::optional<Error>* error = nullptr);

    std::uint32_t uid() const { return m_uid; }
    const std::string& tracingUUID() const { return m_tracingUUID; }

private:
    void connectToHelper();
    /// Whether the helper started as the user and listens.
    bool startHelper();

    const std::uint32_t m_uid;
    const std::string m_tracingUUID;
    std::unique_ptr<Process> m_helper;
    std::shared_ptr<ipc::Connection> m_helperConnection;
};

} // namespace portavo
