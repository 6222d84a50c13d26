/*
 * Runs clients and services within one process and checks how connections end, what waiting
 * callers get and which calls a gate lets through. A service accepts each connection, exports
 * itself on it and records what reached it in guarded lists, which the tests read from their own
 * thread. Since exported objects and handlers refer back to the service by a plain pointer, each
 * test ends the listener first, then every accepted connection, and only then lets the service go.
 */
#include "platform/base/Guarded.h"
#include "platform/base/queues/Semaphore.h"
#include "platform/ipc/Channel.h"
#include "platform/ipc/Listener.h"
#include "platform/ipc/MessagePack.h"
#include "platform/ipc/Proxy.h"
#include "platform/ipc/Socket.h"
#include "support/ScratchRoot.h"
#include "support/Testing.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <thread>

namespace portavo::test {
namespace {

constexpr std::string_view serviceName = "com.quinvo.test.Echo";
// The one class name that a message may carry here; an object of another class ends the
// connection.
constexpr std::string_view echoClasses[] = {"Allowed"};

class Echo {
public:
    virtual ~Echo() = default;
    // Takes no reply, so a sender learns nothing from it. Tests follow it with an echo or wait for
    // the connection to end before they count notes.
    virtual void note(const Value& value) = 0;
    virtual void echo(const std::string& text, ipc::Reply<std::string> reply) = 0;
    /// Answers only when told to.
    virtual void hold(ipc::Reply<int> reply) = 0;

    using Operations = ipc::Operations<&Echo::note, &Echo::echo, &Echo::hold>;
    static constexpr ipc::ClassNames allowedClasses = echoClasses;
};

/// The same operation names with other types.
class WrongEcho {
public:
    virtual ~WrongEcho() = default;
    // An integer where Echo takes a string, so the call arrives under a name the service knows
    // with an argument it cannot take.
    virtual void echo(std::int64_t number, ipc::Reply<std::string> reply) = 0;

    using Operations = ipc::Operations<&WrongEcho::echo>;
    static constexpr ipc::ClassNames allowedClasses = echoClasses;
};

/// An operation that the service does not have.
class Stranger {
public:
    virtual ~Stranger() = default;
    virtual void wave() = 0;

    using Operations = ipc::Operations<&Stranger::wave>;
    static constexpr ipc::ClassNames allowedClasses{};
};

/// A service in this process. Every connection it accepts shares one object.
class EchoService : public Echo, public ipc::ListenerDelegate {
public:
    // Keeps the service's end of a connection, so that a test can invalidate it or send through
    // it, with an event that is set once it has ended.
    struct Accepted {
        std::shared_ptr<ipc::Connection> connection;
        Event ended;
    };

    Guarded<std::vector<Value>> notes;
    Guarded<std::vector<ipc::Reply<int>>> held;
    Guarded<std::vector<std::shared_ptr<Accepted>>> accepted;
    // How many notes had arrived when each connection ended. Its size therefore also counts the
    // connections that have ended.
    Guarded<std::vector<std::size_t>> notesAtEnd;

    void note(const Value& value) override {
        notes.with([&](auto& all) { all.push_back(value); });
    }
    void echo(const std::string& text, ipc::Reply<std::string> reply) override { reply(text); }
    void hold(ipc::Reply<int> reply) override {
        // Keeping the reply without calling it leaves the caller waiting until the connection
        // ends.
        held.with([&](auto& all) { all.push_back(std::move(reply)); });
    }

    bool shouldAcceptNewConnection(const ipc::Listener&,
                                   const std::shared_ptr<ipc::Connection>& connection) override {
        auto entry = std::make_shared<Accepted>(Accepted{connection, {}});
        // This pointer shares ownership of the dummy in self but points at the service, so
        // dropping the exported object never deletes the service. It does not keep the service
        // alive either.
        connection->setExportedObject<Echo>(std::shared_ptr<Echo>(self, this));
        // The count is stored before the event is set, so whoever waits for the event finds it.
        // The handler holds a copy of the event, and copies share one state.
        connection->setInvalidationHandler([this, ended = entry->ended] {
            notesAtEnd.with([&](auto& all) { all.push_back(notes.get().size()); });
            ended.set();
        });
        // Resumed only when the object and the handler are in place, so that no message or end
        // comes too early for them.
        connection->resume();
        accepted.with([&](auto& all) { all.push_back(entry); });
        return true;
    }

    // The value means nothing; only its ownership is used, for the pointer handed to connections.
    std::shared_ptr<void> self = std::make_shared<int>();
};

class Connections : public ::testing::Test {
protected:
    // The listener takes the service as its delegate, so m_service has to be declared before
    // m_listener.
    Connections() : m_listener(must(ipc::Listener::create(serviceName, m_service))) {
        m_listener->resume();
    }
    // The service's handlers reach it through a plain pointer, so every connection must have
    // ended before it goes. The listener goes first, so that no connection is being accepted.
    ~Connections() override {
        m_listener.reset();
        for (const auto& accepted : m_service.accepted.get()) {
            // Invalidating does not by itself show that the handler has run, hence the wait for
            // its event.
            accepted->connection->invalidate();
            EXPECT_TRUE(accepted->ended.waitFor(20s));
        }
    }

    static std::shared_ptr<ipc::Connection> connect() {
        auto connection = ipc::Connection::createPrivileged(serviceName);
        connection->resume();
        return connection;
    }

    static bool echoes(const std::shared_ptr<ipc::Connection>& connection) {
        // A call yields no value when the connection fails, so both the presence of an answer and
        // its text are checked.
        const auto answer = ipc::Proxy<Echo>(connection).call<&Echo::echo>("hello");
        return answer && *answer == "hello";
    }

    /// Writes bytes as they are, past the connection's own framing.
    static void sendRaw(std::string_view bytes) {
        const auto socket = must(ipc::sockets::connectTo(ipc::sockets::pathOfService(serviceName)));
        // A send may take only part of the bytes, so the loop goes on from where the last one
        // stopped and tries again while the socket is full.
        for (std::size_t sent = 0; sent < bytes.size();) {
            // MSG_NOSIGNAL turns a closed peer into an error that the assertion reports, instead
            // of a signal that would end the test process.
            const auto count =
                ::send(socket.get(), bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (count < 0 && errno == EAGAIN)
                continue;
            ASSERT_GT(count, 0);
            sent += count;
        }
        // The connection must end by the service's decision, not by this side's going away.
        EXPECT_TRUE(eventually([&] {
            char byte = 0;
            // Zero means that the service has closed its end. While it is open and silent, recv
            // gives -1 and the check is repeated.
            return ::recv(socket.get(), &byte, 1, MSG_DONTWAIT) == 0;
        }));
    }

    static std::string framed(std::string_view payload) {
        // A frame is its payload's length as four bytes in network order, then the payload:
        // "hello" starts with 00 00 00 05.
        const std::uint32_t size = htonl(payload.size());
        return std::string(reinterpret_cast<const char*>(&size), sizeof size) +
               std::string(payload);
    }

    ScratchRoot m_root;
    EchoService m_service;
    std::unique_ptr<ipc::Listener> m_listener;
};

TEST_F(Connections, BadInputClosesThatConnectionOnly) {
    const auto healthy = connect();
    ASSERT_TRUE(echoes(healthy));

    // An empty array wrapped a hundred times, which makes 101 levels.
    Value deep = Array();
    for (int depth = 0; depth < 100; ++depth)
        deep = Array{deep};

    struct Case {
        std::string name;
        std::function<void()> send;
    };
    // Each case breaks one rule and opens a connection of its own. The garbage has a correct
    // length in front, so its payload alone is at fault; the oversized frame announces 0x7fffffff
    // bytes and sends none of them.
    const std::vector<Case> cases = {
        {"garbage", [] { sendRaw(framed("\xc1\xc1 not a message")); }},
        {"oversized frame", [] { sendRaw(framed("").replace(0, 4, "\x7f\xff\xff\xff")); }},
        {"too deep", [&] { ipc::Proxy<Echo>(connect()).send<&Echo::note>(deep); }},
        {"class outside the whitelist",
         [] {
             // The object sits inside a dictionary, so the class check has to look into
             // containers. The same shape with "Allowed" gets through in the next test.
             ipc::Proxy<Echo>(connect()).send<&Echo::note>(Dictionary{{"x", Object{"Evil", {}}}});
         }},
        {"wrong type", [] { ipc::Proxy<WrongEcho>(connect()).send<&WrongEcho::echo>(7, nullptr); }},
        {"unknown operation", [] { ipc::Proxy<Stranger>(connect()).send<&Stranger::wave>(); }},
    };
    for (std::size_t index = 0; index < cases.size(); ++index) {
        // Every connection that ends adds one entry, so growth beyond this number shows that the
        // service has ended one since.
        const auto before = m_service.notesAtEnd.get().size();
        cases[index].send();
        EXPECT_TRUE(eventually([&] { return m_service.notesAtEnd.get().size() > before; }))
            << cases[index].name << " left its connection open";
        // The healthy connection is used again after each case, which shows that the damage stays
        // with the connection that caused it.
        EXPECT_TRUE(echoes(healthy)) << "after " << cases[index].name;
    }
    // Neither the deep value nor the unknown class got as far as the service object.
    EXPECT_TRUE(m_service.notes.get().empty());
}

TEST_F(Connections, WhitelistedClassGetsThrough) {
    const auto connection = connect();
    ipc::Proxy<Echo>(connection).send<&Echo::note>(Dictionary{{"x", Object{"Allowed", {}}}});
    // The note has no reply of its own. The echo follows it on the same connection, so its answer
    // shows that the note has been dealt with.
    ASSERT_TRUE(echoes(connection));
    EXPECT_EQ(m_service.notes.get().size(), 1u);
}

TEST_F(Connections, EndOfTheServiceReleasesEveryWaitingCall) {
    const auto connection = connect();
    std::vector<std::thread> callers;
    Guarded<std::vector<bool>> outcomes;
    for (int caller = 0; caller < 3; ++caller) {
        // Each call blocks until it is answered or the connection ends, so each needs a thread of
        // its own.
        callers.emplace_back([&] {
            const bool answered = ipc::Proxy<Echo>(connection).call<&Echo::hold>().has_value();
            outcomes.with([&](auto& all) { all.push_back(answered); });
        });
    }
    // Waits until the service holds all three replies; otherwise the connection could end before
    // some calls had been made.
    ASSERT_TRUE(eventually([&] { return m_service.held.get().size() == 3; }));
    for (const auto& accepted : m_service.accepted.get())
        accepted->connection->invalidate();
    for (auto& caller : callers)
        caller.join();
    EXPECT_EQ(outcomes.get(), std::vector<bool>(3, false));

    // A handler installed afterwards still learns of the end.
    const Event told;
    connection->setInvalidationHandler([told] { told.set(); });
    EXPECT_TRUE(told.waitFor(20s));
}

TEST_F(Connections, WhatWasSentBeforeACloseArrivesFirst) {
    {
        // Leaving the block drops the proxy and the last reference to the connection, which closes
        // it right after the sends.
        const auto connection = connect();
        const ipc::Proxy<Echo> proxy(connection);
        for (int count = 0; count < 100; ++count)
            proxy.send<&Echo::note>(count);
    }
    ASSERT_TRUE(eventually([&] { return !m_service.notesAtEnd.get().empty(); }));
    // The count was taken as the connection ended, so 100 means that no note was lost or came
    // later.
    EXPECT_EQ(m_service.notesAtEnd.get().front(), 100u);
}

TEST_F(Connections, PeerThatStopsReadingHoldsNobodyUp) {
    // A bare socket that is never read from plays the client.
    const auto socket = must(ipc::sockets::connectTo(ipc::sockets::pathOfService(serviceName)));
    // Connecting can succeed before the service has accepted, so the test waits for the entry
    // before using it.
    ASSERT_TRUE(eventually([&] { return !m_service.accepted.get().empty(); }));
    const auto accepted = m_service.accepted.get().front();

    // Each send returns at once, and a backlog beyond the limit ends the connection.
    const ipc::Proxy<Echo> peer(accepted->connection);
    const Data megabyte{std::string(1 << 20, 'x')};
    // Goes 8 MiB past the limit, which leaves room for what the socket's own buffers take in
    // before a backlog forms.
    for (std::size_t sent = 0; sent <= ipc::Channel::backlogLimit + (8 << 20); sent += 1 << 20)
        peer.send<&Echo::note>(megabyte);
    EXPECT_TRUE(accepted->ended.waitFor(20s));
}

// A client can end the service it reached by a handle of its process, which never comes to name
// another one.
TEST_F(Connections, ClientHoldsTheServicesProcess) {
    const auto connection = connect();
    ASSERT_TRUE(echoes(connection));
    const ProcessHandle service = connection->peerProcess();
    // The service runs in this very process, so the handle has to be valid, and a wait of zero
    // seconds must report that the process has not ended.
    EXPECT_TRUE(service);
    EXPECT_FALSE(service.waitFor(0s)) << "it names a process that has ended";
}

TEST_F(Connections, NobodyListeningFailsAtOnce) {
    const auto connection = ipc::Connection::createPrivileged("com.quinvo.test.Nobody");
    connection->resume();
    // The failure is known as soon as resume returns, and the call after it comes back without a
    // value instead of waiting for a service that is not there.
    EXPECT_FALSE(connection->isValid());
    EXPECT_FALSE(ipc::Proxy<Echo>(connection).call<&Echo::echo>("hello"));
}

constexpr std::string_view vaultName = "com.quinvo.test.Vault";

/// Open and privileged operations, with each kind of answer that a refused call gets.
class Vault {
public:
    virtual ~Vault() = default;
    virtual void look(ipc::Reply<std::string> reply) = 0;
    virtual void open(ipc::Reply<bool> reply) = 0;
    virtual void count(ipc::Reply<std::int64_t> reply) = 0;
    virtual void name(ipc::Reply<std::string> reply) = 0;
    // Declares 9 as its answer when refused, which differs both from a plain zero and from the 0
    // that the service itself gives.
    virtual void status(ipc::Reply<std::int32_t> reply) = 0;

    using Self = Vault;
    using Open = ipc::Operations<&Self::look>;
    using Privileged = ipc::Operations<&Self::open, &Self::count, &Self::name,
                                       ipc::answering<&Self::status, std::int32_t{9}>>;
    using Operations = ipc::Gated<Open, Privileged>;
    static constexpr ipc::ClassNames allowedClasses{};
};

/// Extends a gated protocol and restates its list as a plain one, which must still need a gate.
class PlainVault : public Vault {
public:
    using Operations = ipc::Operations<&Self::look, &Self::open>;
};
// Checked when the test is built: PlainVault counts as privileged through the protocol it extends,
// although its own list names no gate, and Echo has nothing to protect.
static_assert(ipc::Connection::hasPrivileged<Vault>);
static_assert(ipc::Connection::hasPrivileged<PlainVault>);
static_assert(!ipc::Connection::hasPrivileged<Echo>);

/// Its gate admits nobody, and it writes down what the gate was asked and what ran.
class VaultService : public Vault, public ipc::ListenerDelegate {
public:
    // What the gate was asked about, as against reached, which lists the operations that really
    // ran.
    Guarded<std::vector<std::string>> asked;
    Guarded<std::vector<std::string>> reached;
    Guarded<std::vector<std::shared_ptr<EchoService::Accepted>>> accepted;

    void look(ipc::Reply<std::string> reply) override {
        ran("look");
        reply("inside");
    }
    // Each privileged method answers differently from its refusal: true and not false, 3 and not
    // 0, "secret" and not an empty text, 0 and not 9. The answer alone thus tells whether it ran.
    void open(ipc::Reply<bool> reply) override {
        ran("open");
        reply(true);
    }
    void count(ipc::Reply<std::int64_t> reply) override {
        ran("count");
        reply(3);
    }
    void name(ipc::Reply<std::string> reply) override {
        ran("name");
        reply("secret");
    }
    void status(ipc::Reply<std::int32_t> reply) override {
        ran("status");
        reply(0);
    }

    bool shouldAcceptNewConnection(const ipc::Listener&,
                                   const std::shared_ptr<ipc::Connection>& connection) override {
        auto entry = std::make_shared<EchoService::Accepted>(EchoService::Accepted{connection, {}});
        // The gate is given the operation's name, such as "open", and its false turns the call
        // away before the method is reached.
        connection->setExportedObject<Vault>(
            std::shared_ptr<Vault>(self, this), [this](std::string_view operation) {
                asked.with([&](auto& all) { all.emplace_back(operation); });
                return false;
            });
        connection->setInvalidationHandler([ended = entry->ended] { ended.set(); });
        connection->resume();
        accepted.with([&](auto& all) { all.push_back(entry); });
        return true;
    }

    std::shared_ptr<void> self = std::make_shared<int>();

private:
    void ran(const char* operation) {
        reached.with([&](auto& all) { all.emplace_back(operation); });
    }
};

// A privileged call that the gate refuses never reaches the object and gets its operation's no:
// false, zero, empty or the declared answer. An open call is not put to the gate at all.
TEST(ConnectionGate, RefusedCallGetsItsNoAndNeverRunsWhileAnOpenOneRuns) {
    const ScratchRoot root;
    // Declared before the listener and the connections that point to it, so it is destroyed after
    // them.
    VaultService service;
    auto listener = must(ipc::Listener::create(vaultName, service));
    listener->resume();
    const auto connection = ipc::Connection::createPrivileged(vaultName);
    connection->resume();
    const ipc::Proxy<Vault> vault(connection);

    // A refused call still gets an answer, so must finds a value; a call on a connection that has
    // ended would have none.
    EXPECT_EQ(must(vault.call<&Vault::open>()), false);
    EXPECT_EQ(must(vault.call<&Vault::count>()), 0);
    EXPECT_EQ(must(vault.call<&Vault::name>()), "");
    EXPECT_EQ(must(vault.call<&Vault::status>()), 9);
    EXPECT_EQ(must(vault.call<&Vault::look>()), "inside");
    // The names stand in the order of the calls, since each call waits for its answer before the
    // next is made. "look" is absent because it is open.
    EXPECT_EQ(service.asked.get(), (std::vector<std::string>{"open", "count", "name", "status"}));
    EXPECT_EQ(service.reached.get(), std::vector<std::string>{"look"});

    // The same order as in the Connections fixture: no new connection can arrive once the listener
    // is gone, and the gate's plain pointer to the service is out of use when the last connection
    // has ended.
    listener.reset();
    for (const auto& accepted : service.accepted.get()) {
        accepted->connection->invalidate();
        EXPECT_TRUE(accepted->ended.waitFor(20s));
    }
}

} // namespace
} // namespace portavo::test
