/*
 * Gives tests a scanner and mirrors whose state they write directly, in place of live discovery.
 * FakeScanner remembers its mirrors and announces them through the main queue, both to a listener
 * that registers late and to those already present, so a listener hears of a mirror after the
 * registering call rather than inside it. FakeMirror returns references to its own observables, so
 * setting one of them reaches whoever follows the mirror. The small user and system classes supply
 * accounts that a test can hand out.
 */
#pragma once

#include "accounts/PVUser.h"
#include "platform/base/queues/Queue.h"
#include "platform/base/queues/Semaphore.h"
#include "service/client/PVClientMirrorSeams.h"
#include "sources/PVSystem_Daemon.h"

namespace portavo::test {

/// A user with a home, for the filters that ask for one.
class HomeUser : public PVUser {
public:
    HomeUser(std::string name, std::uint32_t uid, bool redirected = false)
        : m_redirected(redirected) {
        setName(std::move(name));
        setUid(uid);
    }
    // The path is relative and takes no account of the redirected flag: a user named "anna" gives
    // Users/anna either way.
    std::optional<Path> relativeHomeDir() const override { return Path("Users") / name(); }
    bool homeDirIsRedirected() const override { return m_redirected; }

private:
    bool m_redirected;
};

class UsersSystem : public PVSystem_Daemon {
public:
    explicit UsersSystem(Users users) : m_users(std::move(users)) {}
    Users allUsers() const override { return m_users; }

private:
    Users m_users;
};

/// A mirror whose properties the test sets.
class FakeMirror : public PVSystemMirror {
public:
    explicit FakeMirror(PVSystemID identifier, bool network = false)
        : m_identifier(std::move(identifier)), m_network(network) {}

    PVSystemID primaryIdentifier() const override { return m_identifier; }
    std::shared_ptr<const PVSystem> system() const override { return users; }
    PVSystemState state() const override { return systemState.load(); }
    bool isNetworkSystem() const override { return m_network; }
    bool isAttemptingWirelessSwitch() const override { return switching.load(); }
    const Observable<bool>& connected() const override { return isConnected; }
    const Observable<std::string>& fasterInterfaceRecommendation() const override {
        return recommendation;
    }
    const Observable<PVConnectionMethod>& effectiveConnectionMethod() const override {
        return method;
    }
    const Observable<PVEstablishedConnections>& allEstablishedConnections() const override {
        return connections;
    }

    // Null until a test assigns it, and system() then returns null.
    std::shared_ptr<const PVSystem> users;
    std::atomic<PVSystemState> systemState = PVSystemState::Mounted;
    std::atomic<bool> switching = false;
    Observable<bool> isConnected{true};
    Observable<std::string> recommendation;
    Observable<PVConnectionMethod> method{PVConnectionMethod{0}};
    Observable<PVEstablishedConnections> connections;

private:
    PVSystemID m_identifier;
    bool m_network;
};

/// The scanner client, with a list of known systems that it replays on the main queue.
class FakeScanner : public PVMirrorScanner {
public:
    void addScannerClient(std::weak_ptr<PVMirrorScannerClient> client) override {
        // Keeps the bare address, for counting and comparing; it does not prolong the client's
        // life and must not be followed.
        clients.with([&](auto& all) { all.push_back(client.lock().get()); });
    }
    void removeScannerClient(const PVMirrorScannerClient* client) override {
        clients.with([&](auto& all) { std::erase(all, client); });
    }
    void addNewSystemChangesListener(std::weak_ptr<PVMirrorChangesListener> listener) override {
        listeners.with([&](auto& all) { all.push_back(listener); });
        for (const auto& system : known.get())
            Queue::main().async([listener, system] {
                // Locked only when the task runs, so a listener that died in the meantime is
                // skipped instead of being kept alive by the queue.
                if (auto alive = listener.lock())
                    alive->systemScannerAddedSystem(system);
            });
    }
    void removeSystemChangesListener(const PVMirrorChangesListener* listener) override {
        // Counts calls, whether or not the listener was registered, and rises before the entry is
        // erased.
        ++removedListeners;
        listeners.with([&](auto& all) {
            std::erase_if(all, [&](const auto& weak) { return weak.lock().get() == listener; });
        });
    }
    std::shared_ptr<PVSystemMirror> currentSystem() override { return current; }

    /// As the scanner client tells of a new system.
    void add(const std::shared_ptr<PVSystemMirror>& system) {
        // Remembered before the announcement, so that a listener registering later gets it from
        // the replay.
        known.with([&](auto& all) { all.push_back(system); });
        for (const auto& listener : listeners.get())
            Queue::main().async([listener, system] {
                if (auto alive = listener.lock())
                    alive->systemScannerAddedSystem(system);
            });
    }

    Guarded<std::vector<const PVMirrorScannerClient*>> clients;
    Guarded<std::vector<std::weak_ptr<PVMirrorChangesListener>>> listeners;
    Guarded<std::vector<std::shared_ptr<PVSystemMirror>>> known;
    std::atomic<int> removedListeners = 0;
    // Has no lock, unlike the lists above, so set it before another thread can call
    // currentSystem().
    std::shared_ptr<PVSystemMirror> current;
};

} // namespace portavo::test
