#pragma once

#include "platform/base/Guarded.h"
#include "platform/ipc/Proxy.h"
#include "platform/system/processes/Process.h"
#include "support/SampleComputers.h"
#include "support/Testing.h"

#include <memory>
#include <string>
#include <vector>

namespace portavo::test {

/// The daemon of this test's process, serving its sockets over the two sample computers, and
/// clients that reach it through those sockets. This program holds the client entitlement.
class DaemonServices : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    /// Connected to the named service, exporting `events` for its callbacks.
    template <typename Callbacks>
    std::shared_ptr<ipc::Connection> connect(std::string_view service,
                                             std::shared_ptr<Callbacks> events) {
        const auto connection = openConnection(service);
        connection->template setExportedObject<Callbacks>(std::move(events));
        connection->resume();
        return connection;
    }
    std::shared_ptr<ipc::Connection> connect(std::string_view service) {
        const auto connection = openConnection(service);
        connection->resume();
        return connection;
    }

    /// Runs portavo-probe against the service, as that user, with those arguments after the
    /// service's name; its output.
    struct Probe {
        Process::Exit exit;
        std::string output;
    };
    Probe probe(std::string_view service, std::optional<files::Owner> runAs = {},
                std::vector<std::string> more = {}) const;
    static HostPath probeProgram();

    /// Runs a migration of the old computer's other files until it has staged everything and
    /// waits for the restart.
    void awaitShove();

    SampleComputers computers;

private:
    std::shared_ptr<ipc::Connection> openConnection(std::string_view service);
};

/// Events as lines, in the order they came.
class Recorded {
public:
    void add(std::string line) {
        m_lines.with([&](auto& lines) { lines.push_back(std::move(line)); });
    }
    std::vector<std::string> lines() const { return m_lines.get(); }
    std::size_t count(std::string_view line) const {
        return std::ranges::count(lines(), std::string(line));
    }
    bool contains(std::string_view line) const { return count(line) > 0; }

private:
    Guarded<std::vector<std::string>> m_lines;
};

} // namespace portavo::test
