#pragma once

#include "platform/base/Guarded.h"
#include "platform/ipc/Listener.h"
#include "platform/ipc/Proxy.h"
#include "service/protocol/PortavoDaemonProtocol.h"
#include "sources/PVSystemTypes.h"
#include "support/Testing.h"

namespace portavo::test {

/// A daemon's service on a real socket of the scratch root, with a fake endpoint behind it.
/// stop() is the daemon's death: every connection ends and nobody listens any more.
template <typename Protocol>
class FakeService : public ipc::ListenerDelegate {
public:
    explicit FakeService(std::shared_ptr<Protocol> endpoint) : m_endpoint(std::move(endpoint)) {
        m_listener = must(ipc::Listener::create(Protocol::serviceName, *this));
        m_listener->resume();
    }
    ~FakeService() override { stop(); }

    bool shouldAcceptNewConnection(const ipc::Listener&,
                                   const std::shared_ptr<ipc::Connection>& connection) override {
        // Every caller is the test's own.
        connection->setExportedObject<Protocol>(m_endpoint, [](std::string_view) { return true; });
        m_connections.with([&](auto& all) { all.push_back(connection); });
        connection->resume();
        return true;
    }

    /// Calls the client's exported object on the latest connection.
    template <typename Callbacks>
    ipc::Proxy<Callbacks> client() {
        EXPECT_TRUE(eventually([&] { return !m_connections.get().empty(); }));
        return ipc::Proxy<Callbacks>(m_connections.get().back());
    }

    void stop() {
        m_listener.reset();
        for (const auto& connection : m_connections.exchange({}))
            connection->invalidate();
    }

private:
    std::shared_ptr<Protocol> m_endpoint;
    std::unique_ptr<ipc::Listener> m_listener;
    Guarded<std::vector<std::shared_ptr<ipc::Connection>>> m_connections;
};

/// The operations that every service shares, answered emptily.
class FakeDaemonCommon : public virtual PortavoDaemonProtocol {
public:
    void requestScannerState(std::uint64_t) override {}
    void submitMigrationRequest(const Dictionary& request) override {
        submitted.with([&](auto& all) { all.push_back(request); });
    }
    void allUsersForSystem(const PVSystemID&, ipc::Reply<std::vector<Dictionary>> reply) override {
        reply({});
    }
    void validatePassword(const std::string&, const std::string&, const PVSystemID&,
                          ipc::Reply<bool, bool> reply) override {
        reply(false, false);
    }
    void validateFDEPassword(const std::string&, const PVSystemID&,
                             ipc::Reply<bool> reply) override {
        reply(false);
    }
    void allGroupsForSystem(const PVSystemID&, ipc::Reply<std::vector<Dictionary>> reply) override {
        reply({});
    }
    void migrationServerTypeForSystem(const PVSystemID&,
                                      ipc::Reply<PVMigrationServerType> reply) override {
        reply(PVMigrationServerType{0});
    }
    void migrationServerVersionForSystem(const PVSystemID&,
                                         ipc::Reply<std::optional<std::string>> reply) override {
        reply(std::nullopt);
    }

    Guarded<std::vector<Dictionary>> submitted;
};

/// Replies that a fake endpoint keeps instead of answering, so that a test can see a caller wait
/// and end the connection under it.
class HeldReplies {
public:
    void hold(std::function<void()> answer) {
        m_held.with([&](auto& all) { all.push_back(std::move(answer)); });
    }
    bool waiting() const { return !m_held.get().empty(); }

private:
    Guarded<std::vector<std::function<void()>>> m_held;
};

} // namespace portavo::test
