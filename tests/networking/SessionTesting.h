/*
 * Gives networking tests two ways to reach a serving computer: a real portavo-pairpeer process, or
 * a PVHaulwayServer in the test's own process. ServingPeer starts the process, collects its output
 * and reads the port and key from the first line, which a test can then connect with.
 * RecordingDelegate turns a session's callbacks into a text of events and a few counters, which a
 * test polls while the session works. serveAndConnectOverLoopback starts the server, arranges the
 * answer to the passcode, and only then connects. What callbacks write is held in Guarded or
 * atomic members, so a test may read it from another thread.
 */
#pragma once

#include "networking/PVHaulwaySSL.h"
#include "networking/PVHaulwayServer.h"
#include "networking/PVNNetworkSession.h"
#include "networking/session/PVNIdentity.h"
#include "platform/base/Guarded.h"
#include "platform/base/queues/Notifications.h"
#include "platform/system/Installation.h"
#include "platform/system/processes/Process.h"
#include "support/Testing.h"

#include <sstream>
#include <thread>

namespace portavo::test {

// The serving computer is another process, as it is in life: portavo-pairpeer on loopback.
class ServingPeer {
public:
    // Blocks until the peer has printed a whole line, because port and key are public members that
    // callers use straight after construction. That line is three words parted by white space: a
    // leading word that is dropped, the port, and the key. If no line comes, the expectation is
    // recorded as failed and construction goes on.
    explicit ServingPeer(std::vector<std::string> arguments) {
        Process::Launch launch{
            .program = installation::program("portavo-pairpeer"),
            .arguments = std::move(arguments),
            .onOutput =
                [output = m_output](std::string_view bytes) {
                    output->with([&](std::string& text) { text += bytes; });
                },
        };
        m_process.emplace(must(Process::start(std::move(launch))));
        EXPECT_TRUE(eventually([&] { return output().contains("\n"); }));
        std::string word;
        std::istringstream line(output());
        line >> word >> port >> key;
    }

    std::string output() const { return m_output->get(); }
    // Matches a piece of text anywhere in all output so far, so a short argument can also be found
    // inside a longer word or an earlier line.
    bool said(std::string_view line) const { return output().contains(line); }
    bool served() const { return said("served"); }
    bool isRunning() const { return m_process->isRunning(); }
    // SIGKILL cannot be caught, so the peer gets no chance to say goodbye, which is how a test
    // makes a computer vanish. Waiting afterwards collects the dead process before the test goes
    // on.
    void kill() {
        m_process->signal(SIGKILL);
        m_process->wait();
    }

    std::uint16_t port = 0;
    std::string key;

private:
    std::shared_ptr<Guarded<std::string>> m_output = std::make_shared<Guarded<std::string>>();
    std::optional<Process> m_process;
};

// Records how each attempt of a session ends, and what else it tells.
class RecordingDelegate : public PVNNetworkSessionDelegate {
public:
    void sessionPeerNamedUpdatedTxtRecord(PVNNetworkSession&, const std::string&,
                                          const PVNTxtRecord&) override {}
    // Turns away exactly the address in refusedAddress, read anew at each call, so a test can
    // change its mind between attempts.
    bool sessionShouldAcceptPeerWithAddress(PVNNetworkSession&,
                                            const std::string& address) override {
        return address != refusedAddress.get();
    }
    void sessionDiscoveredPeerNamed(PVNNetworkSession&, const std::string&) override {
        ++discovered;
    }
    void sessionPeerDisappeared(PVNNetworkSession&, const std::string&) override { ++vanished; }
    void sessionFailedToResolvePeerNamed(PVNNetworkSession&, const std::string&, int) override {
        record("unresolved");
    }
    void sessionResolvedPeerNamed(PVNNetworkSession&, const std::string&,
                                  const PVNTxtRecord&) override {}
    void sessionDidFailConnectionToPeerNamed(PVNNetworkSession&, const std::string&) override {
        record("failed");
    }
    void sessionDetectedNetworkConfigurationChanged(PVNNetworkSession&) override {}
    void sessionDeterminingFastestConnection(PVNNetworkSession&) override { record("measuring"); }
    void sessionHasFasterConnectionAvailable(PVNNetworkSession&) override { ++fasterAvailable; }
    void sessionPromotedNewConnectionToActive(PVNNetworkSession&,
                                              const std::shared_ptr<PVNConnection>&) override {
        ++promotions;
    }
    void sessionFinishedSamplingConnection(PVNNetworkSession&,
                                           const std::shared_ptr<PVNConnection>&) override {}
    void sessionIsActive(PVNNetworkSession&) override { record("active"); }
    void sessionNewIncomingStream(PVNNetworkSession&, PVNStream&) override {}
    void sessionStreamClosing(PVNNetworkSession&, PVNStream&) override { ++streamsClosing; }
    // Both flags become part of the event, as in "interrupted(true,false)", so a test can tell a
    // lost active connection from a replaced one.
    void sessionInterrupted(PVNNetworkSession&, const std::shared_ptr<PVNConnection>&, bool active,
                            bool replaced) override {
        record(fmt::format("interrupted({},{})", active, replaced));
    }
    void sessionBenchmarkedSoftAP(PVNNetworkSession&, double, double) override {}
    std::optional<std::string> secretPassword() const override { return secret.get(); }
    void sessionShowsPasscode(PVNNetworkSession&, std::uint64_t) override { record("code"); }

    std::string events() const { return m_events.get(); }
    // A substring search over the whole history: it tells that an event happened, not when or how
    // often. Compare events() where order or number matters.
    bool saw(std::string_view event) const { return events().contains(event); }

    Guarded<std::optional<std::string>> secret;
    Guarded<std::string> refusedAddress;
    std::atomic<int> discovered = 0;
    std::atomic<int> vanished = 0;
    std::atomic<int> promotions = 0;
    std::atomic<int> fasterAvailable = 0;
    std::atomic<int> streamsClosing = 0;

private:
    // Ends each event with a space, so measuring followed by activation reads "measuring active ".
    // Comparisons with the full text need that last space.
    void record(std::string_view event) {
        m_events.with([&](std::string& events) { events += fmt::format("{} ", event); });
    }
    Guarded<std::string> m_events;
};

/// Serves the server's system on loopback with the protocol `version` and has the session connect
/// to it, the passcode answered as the person would answer it for as long as `answering` lasts.
/// The caller waits for what it needs of the connection.
inline void serveAndConnectOverLoopback(PVHaulwayServer& server, PVNNetworkSession& session,
                                        std::weak_ptr<PVNNetworkSessionDelegate> delegate,
                                        std::uint64_t version, Observation& answering) {
    // The version is set before the start, so that the first connection already meets the protocol
    // under test.
    server.setProtocolVersion(version);
    server.start();
    EXPECT_TRUE(server.isServing());
    // Observing begins before the session connects, or an early passcode could go unanswered. The
    // observation is stored with the caller, since it must outlast this function.
    answering = notifications::observe("NMV3_TRUST", [](const Dictionary& info) {
        const auto code = lookUp(info, "Passcode").asUnsigned().value_or(0);
        // Answers from a thread of its own, so the notification's callback can return first. The
        // code is captured by value because `info` belongs to the callback.
        std::thread([code] { PVHaulwaySSL::userRespondedToPasscode(code); }).detach();
    });
    session.setDelegate(std::move(delegate));
    // Server and session share this process, so the key digest to connect with is taken from the
    // process's own identity.
    session.connectToAddress("127.0.0.1", server.port(),
                             must(PVHaulwaySSL::identity())->keyDigest(), "Anna's");
}

} // namespace portavo::test
