/*
 * Serves the scanner protocol on a real listener, so that a client's calls cross the socket and
 * end up as strings, masks and a counter that a test can read. Every accepted connection exports
 * this one object, and the latest is kept so that events can be sent back over it or the link cut.
 * The answer fields carry no lock and are to be filled before the client asks, while the records
 * are guarded or atomic because calls may arrive during the test's checks.
 */
#pragma once

#include "platform/base/queues/Semaphore.h"
#include "platform/ipc/Connection.h"
#include "platform/ipc/Listener.h"
#include "platform/ipc/Proxy.h"
#include "service/protocol/MigratableEventsListener.h"
#include "service/protocol/PVDPScannerProtocol.h"
#include "sources/PVSystemTypes.h"
#include "support/Testing.h"

namespace portavo::test {

/// Stands for the daemon's SelectSource service on its socket: it records what the assistant
/// asks, answers from its fields, and sends events to the connected assistant.
class FakeScannerEndpoint final : public PVDPScannerProtocol, public ipc::ListenerDelegate {
public:
    FakeScannerEndpoint()
        : m_listener(must(ipc::Listener::create(PVDPScannerProtocol::serviceName, *this))) {
        m_listener->resume();
    }
    ~FakeScannerEndpoint() override {
        // The listener goes first, so that no connection accepted in between can take the place of
        // the one about to be invalidated.
        m_listener.reset();
        if (auto connection = m_connection.get())
            connection->invalidate();
    }

    // Answers
    std::vector<Dictionary> users;
    std::vector<Dictionary> groups;
    // Sent in this order as the two values of the validatePassword reply.
    std::pair<bool, bool> passwordAnswer{true, true};
    /// Holds back the answers to user queries while false.
    Event answering = [] {
        Event event;
        // Set from the start, so queries pass at once unless a test clears the event.
        event.set();
        return event;
    }();

    // Records
    Guarded<std::vector<std::uint64_t>> requestedStates;
    Guarded<std::vector<std::string>> calls;
    std::atomic<int> userQueries = 0;

    bool isConnected() const { return m_connection.get() != nullptr; }
    // Wait for isConnected() before using this; until a connection is accepted the proxy is built
    // on a null pointer.
    ipc::Proxy<MigratableEventsListener> assistant() const {
        return ipc::Proxy<MigratableEventsListener>(m_connection.get());
    }
    /// Ends the connection, as a daemon that dies does.
    void disconnect() {
        if (auto connection = m_connection.get())
            connection->invalidate();
    }
    bool wasCalled(std::string_view call) const { return m_calledWith(call); }

    bool shouldAcceptNewConnection(const ipc::Listener&,
                                   const std::shared_ptr<ipc::Connection>& connection) override {
        // The empty deleter is needed because the test owns this object: a connection that drops
        // its pointer must not delete it. The endpoint therefore has to outlive the calls made on
        // it.
        connection->setExportedObject<PVDPScannerProtocol>(
            std::shared_ptr<PVDPScannerProtocol>(this, [](auto*) {}),
            [](std::string_view) { return true; });
        connection->resume();
        // A second connection replaces the first, which disconnect() then no longer reaches. As
        // this follows resume(), a call may be handled shortly before isConnected() turns true.
        m_connection.set(connection);
        return true;
    }

    void requestScannerState(std::uint64_t mask) override {
        requestedStates.with([&](auto& states) { states.push_back(mask); });
    }
    void submitMigrationRequest(const Dictionary&) override { record("submit"); }
    void allUsersForSystem(const PVSystemID& system,
                           ipc::Reply<std::vector<Dictionary>> reply) override {
        // Counted before the wait below, so a test that holds the answers can still see that the
        // query has arrived.
        ++userQueries;
        record("allUsers " + (system ? system->description() : std::string("none")));
        answering.wait();
        reply(users);
    }
    void validatePassword(const std::string& password, const std::string& user, const PVSystemID&,
                          ipc::Reply<bool, bool> reply) override {
        // The user comes before the password, the reverse of the parameters: "validatePassword
        // anna secret".
        record("validatePassword " + user + " " + password);
        reply(passwordAnswer.first, passwordAnswer.second);
    }
    void validateFDEPassword(const std::string&, const PVSystemID&,
                             ipc::Reply<bool> reply) override {
        reply(true);
    }
    void allGroupsForSystem(const PVSystemID&, ipc::Reply<std::vector<Dictionary>> reply) override {
        reply(groups);
    }
    void migrationServerTypeForSystem(const PVSystemID&,
                                      ipc::Reply<PVMigrationServerType> reply) override {
        reply(PVMigrationServerType::NotEvaluated);
    }
    void migrationServerVersionForSystem(const PVSystemID&,
                                         ipc::Reply<std::optional<std::string>> reply) override {
        reply(std::nullopt);
    }
    void addNonChimewellRemoteShare(const Url& share) override {
        record("addShare " + share.string());
    }
    void mount(const PVSystemID& system) override { record("mount " + text(system)); }
    // The password is left out of the record, so a test can check only which system was named.
    void mountWithPassword(const PVSystemID& system, const std::string&) override {
        record("mountWithPassword " + text(system));
    }
    void unmount(const PVSystemID& system) override { record("unmount " + text(system)); }
    void actualScannerState(ipc::Reply<std::uint64_t> reply) override { reply(0x21); }
    void primaryIDForNewSystemCreatedWithMountPoint(const Path&, const std::optional<std::string>&,
                                                    const std::optional<Url>&, const Path&,
                                                    ipc::Reply<PVSystemID> reply) override {
        reply(PVPrimaryIdentifier("NEW-BACKUP"));
    }
    void setFinalSelectionForSystemWithPrimaryIdentifier(const PVSystemID& system) override {
        record("finalSelection " + text(system));
    }

private:
    static std::string text(const PVSystemID& system) {
        return system ? system->description() : std::string("none");
    }
    void record(std::string call) {
        calls.with([&](auto& all) { all.push_back(std::move(call)); });
    }
    bool m_calledWith(std::string_view call) const {
        // Compares whole strings: "mount disk" matches neither "unmount disk" nor
        // "mountWithPassword disk".
        return calls.with([&](const auto& all) { return std::ranges::count(all, call) > 0; });
    }

    // Declared before the listener, so it already exists when the first connection is accepted and
    // stored here.
    Guarded<std::shared_ptr<ipc::Connection>> m_connection;
    std::unique_ptr<ipc::Listener> m_listener;
};

} // namespace portavo::test
