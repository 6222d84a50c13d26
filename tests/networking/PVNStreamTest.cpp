/*
 * Checks the streams that share one paired link: order and size of messages, flow control, loss of
 * the link, and the fate of a peer that breaks the frame rules. The first tests open streams
 * through an active PVNNetworkSession connected to a ServingPeer. The later ones use RawPeer,
 * which pairs with a listener in this process and then writes single frames by hand, including
 * ones that are not allowed. The action number in the opening frame selects how TestStreamActions
 * behaves, and the lines it reports tell a test how far the handler has come.
 */
#include "networking/PVHaulwaySSL.h"
#include "networking/PVNNetworkSession.h"
#include "networking/SessionTesting.h"
#include "networking/session/PVNIdentity.h"
#include "networking/session/PVNLink.h"
#include "networking/session/PVNPairingClient.h"
#include "networking/session/PVNPairingListener.h"
#include "networking/session/PVNStreamMultiplexer.h"
#include "rig/streams/TestStreamActions.h"
#include "support/Testing.h"

#include <thread>

namespace portavo::test {
namespace {

using Action = TestStreamActions::Action;

// A session that is active with a portavo-pairpeer that serves streams.
struct StreamingPeer {
    StreamingPeer() : peer({"--answer", "right", "--streams", "yes"}) {
        session->setDelegate(delegate);
        session->connectToAddress("127.0.0.1", peer.port, peer.key, "source");
        // An ASSERT cannot be used in a constructor, so a failed connection is only recorded here
        // and the test goes on.
        EXPECT_TRUE(eventually([&] { return delegate->saw("active") || delegate->saw("failed"); }));
        EXPECT_TRUE(session->isActive()) << delegate->events();
    }

    std::unique_ptr<PVNStream> open(std::uint32_t action) {
        return must(session->openStream(action));
    }

    // Declared first and so destroyed last: the server is still there while the session is torn
    // down.
    ServingPeer peer;
    std::shared_ptr<PVNNetworkSession> session = PVNNetworkSession::create();
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
};

bool isStreamError(const Error& error, PVNStreamError code) {
    return error.is(PVNStreamErrorDomain, code);
}

TEST(PVNStream, manyStreamsFromManyThreadsShareOneLinkAndKeepTheirOrder) {
    StreamingPeer peer;
    // Sizes from nothing to beyond the preferred one, on 24 streams at once; half of them build
    // their frames in place.
    const std::vector<std::size_t> sizes{0, 1, 1000, PVNStream::preferredMessageSize,
                                         PVNStream::preferredMessageSize * 3 + 7};
    std::vector<std::thread> threads;
    // A thread counts itself only after all its rounds, and returns early on a failure. The single
    // check after the joins therefore covers every thread.
    std::atomic<int> good = 0;
    for (int index = 0; index < 24; ++index)
        threads.emplace_back([&, index] {
            auto stream = peer.open(Action::echo);
            for (int round = 0; round < 4; ++round)
                for (std::size_t size : sizes) {
                    // Each stream has its own letter, from 'a' for index 0 to 'x' for 23. Together
                    // with the round number this exposes a message that went to the wrong stream
                    // or came out of order.
                    const std::string message(size, static_cast<char>('a' + index));
                    // sendInPlace takes a buffer whose first headroom bytes are left free for the
                    // frame, so the message starts after them. The '?' bytes must not come back in
                    // the echo. Even indexes send the same message without that space.
                    std::string framed(PVNStream::headroom, '?');
                    framed += fmt::format("{}:{}", round, message);
                    const bool sent = index % 2 != 0
                                          ? bool(stream->sendInPlace(framed))
                                          : bool(stream->send(framed.substr(PVNStream::headroom)));
                    if (!sent)
                        return;
                    auto back = stream->receive();
                    if (!back || *back != fmt::format("{}:{}", round, message))
                        return;
                }
            ++good;
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(good, 24);
    // Values travel too; and closing a stream is told to the delegate.
    auto stream = peer.open(Action::echo);
    ASSERT_OK(stream->sendValue(Value(Dictionary{{"Path", Value("/Users/anna")}})));
    EXPECT_EQ(must(stream->receiveValue())["Path"].asString(), "/Users/anna");
    stream->close();
    // The 24 streams that ended with their threads, and the one just closed.
    EXPECT_GE(peer.delegate->streamsClosing, 25);
    auto closed = stream->send("late");
    ASSERT_FALSE(closed);
    EXPECT_TRUE(isStreamError(closed.error(), PVNStreamError::Closed));
}

TEST(PVNStream, anEndThatStopsReadingHoldsUpOnlyItsOwnStream) {
    StreamingPeer peer;
    // The server sends 32 MiB that nobody reads here, and its sender is held up...
    auto flood = peer.open(Action::flood);
    // The payload is the number of chunks to send. 64 chunks making 32 MiB come to 512 KiB each,
    // which is the size checked when they are read below.
    ASSERT_OK(flood->send("64"));
    // ...as is this end's, toward a handler that never reads.
    auto stalled = peer.open(Action::stall);
    // Makes sure that the handler is running and not reading before the sender starts to fill the
    // stream.
    ASSERT_TRUE(eventually([&] { return peer.peer.said("stalled"); }));
    std::atomic<std::size_t> sent = 0;
    std::thread sender([&] {
        const std::string chunk(PVNStream::preferredMessageSize, 's');
        // send blocks once the credit is used up, and fails when the stream is closed. That
        // failure is what ends this loop.
        while (stalled->send(chunk))
            sent += chunk.size();
    });
    ASSERT_TRUE(eventually([&] { return sent > 0; }));

    // Meanwhile other streams go on as if nothing were waiting.
    for (int round = 0; round < 5; ++round) {
        auto echo = peer.open(Action::echo);
        ASSERT_OK(echo->send("still here"));
        ASSERT_TRUE(echo->waitForMessage(20s));
        EXPECT_EQ(must(echo->receive()), "still here");
    }
    // Gives senders that were wrongly let through time to run on. Without the pause the two checks
    // below could pass merely because they came early.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(peer.peer.said("flood done"));
    // Only what the window allows may leave without the handler reading, with one more message as
    // tolerance.
    EXPECT_LE(sent, PVNStreamMultiplexer::window + PVNStream::preferredMessageSize);

    // Once read, the flood arrives whole; a closed stream wakes its blocked sender.
    for (int index = 0; index < 64; ++index) {
        auto chunk = flood->receive();
        ASSERT_OK(chunk);
        ASSERT_EQ(chunk->size(), PVNStream::preferredMessageSize);
    }
    EXPECT_TRUE(eventually([&] { return peer.peer.said("flood done"); }));
    auto ended = flood->receive();
    ASSERT_FALSE(ended);
    EXPECT_TRUE(isStreamError(ended.error(), PVNStreamError::ClosedByPeer));
    // Must come before the join: the sender is blocked in send and returns only because of this
    // close.
    stalled->close();
    sender.join();
    EXPECT_TRUE(eventually([&] { return peer.peer.said("stall ended"); }));
}

TEST(PVNStream, aKilledLinkFailsEveryStreamWithLinkLostAfterWhatHadArrived) {
    StreamingPeer peer;
    auto waiting = peer.open(Action::hold);
    auto echo = peer.open(Action::echo);
    ASSERT_OK(echo->send("before"));
    // Waits for the echo without taking it, so that it lies in the queue when the link dies.
    ASSERT_TRUE(echo->waitForMessage(20s));
    std::thread receiver([&] {
        auto got = waiting->receive();
        ASSERT_FALSE(got);
        EXPECT_TRUE(isStreamError(got.error(), PVNStreamError::LinkLost))
            << got.error().description();
    });
    peer.peer.kill();
    receiver.join();
    // What had come is still there, then the loss.
    EXPECT_EQ(must(echo->receive()), "before");
    auto lost = echo->receive();
    ASSERT_FALSE(lost);
    EXPECT_TRUE(isStreamError(lost.error(), PVNStreamError::LinkLost));
    EXPECT_FALSE(echo->isOpen());
    EXPECT_TRUE(eventually([&] { return peer.delegate->saw("interrupted(true,false)"); }));
    // Two streams failed, but it was one link, so it counts as one disconnect.
    EXPECT_EQ(peer.session->numberOfDisconnects(), 1u);
}

// A serving end in this process, to which a test speaks raw frames after pairing.
struct RawPeer {
    RawPeer() {
        // The secret lets the pairing finish without a person. The handler member already has its
        // value here, although it is declared further down, because member initializers run before
        // the constructor's body.
        listener = must(PVNPairingListener::start(
            {.secretPassword = "lantern"}, must(PVHaulwaySSL::identity()),
            [handler = handler](std::shared_ptr<PVNLink> link) {
                // Only the serving end has a multiplexer. This end keeps the bare link, so nothing
                // here corrects or holds back what a test sends.
                PVNStreamMultiplexer::create(link, PVNStreamMultiplexer::Role::Serving,
                                             {.handler = handler})
                    ->run();
            }));
        PVNPairingClient client(must(PVNIdentity::generate()));
        // The link is moved out of the result, since it has to outlive both the result and the
        // client, which end with the constructor.
        link = std::move(
            must(client.connect({.address = "127.0.0.1",
                                 .port = listener->port(),
                                 .serverKeyDigest = must(PVHaulwaySSL::identity())->keyDigest(),
                                 .secretPassword = "lantern"}))
                .link);
    }

    Result<void> send(std::uint32_t stream, PVNLink::FrameType type, std::string payload) {
        return link->send({.stream = stream, .type = type, .payload = std::move(payload)});
    }
    // Whether the server dropped the link, reading past anything it still sends.
    bool dropped() {
        // Frames that still arrive are skipped. An error other than Lost, such as the 20 seconds
        // running out, counts as not dropped.
        for (;;) {
            auto frame = link->receive(20s);
            if (!frame)
                return frame.error().is(PVNLinkErrorDomain, PVNLinkError::Lost);
        }
    }

    std::shared_ptr<Guarded<std::vector<std::string>>> told =
        std::make_shared<Guarded<std::vector<std::string>>>();
    // The callback holds its own reference to the list, so a line reported late still has
    // somewhere to go.
    std::shared_ptr<TestStreamActions> handler =
        std::make_shared<TestStreamActions>([told = told](std::string_view line) {
            told->with([&](auto& lines) { lines.emplace_back(line); });
        });
    std::shared_ptr<PVNPairingListener> listener;
    std::unique_ptr<PVNLink> link;
};

std::string openPayload(std::uint32_t action) {
    // The action takes four bytes with the highest first, and only the last is filled: action 3
    // becomes 0, 0, 0, 3. It therefore has to fit in one byte. The braces build the string from
    // its characters, because a literal would end at the first zero.
    return std::string{0, 0, 0, static_cast<char>(action)};
}

TEST(PVNStream, aPeerThatBreaksTheStreamRulesLosesItsLink) {
    using enum PVNLink::FrameType;
    const std::string chunk(PVNStream::preferredMessageSize, 'x');
    struct Case {
        std::string name;
        std::function<void(RawPeer&)> send;
    };
    // Each case breaks one rule, after valid frames where the rule needs an open stream. Send
    // results are mostly ignored, because the server may drop the link while the frames are still
    // being written.
    const std::vector<Case> cases{
        {"data on a stream never opened", [](RawPeer& raw) { (void)raw.send(7, Data, "hello"); }},
        {"a stream opened twice",
         [](RawPeer& raw) {
             (void)raw.send(1, Open, openPayload(Action::echo));
             (void)raw.send(1, Open, openPayload(Action::echo));
         }},
        {"an open without its action", [](RawPeer& raw) { (void)raw.send(1, Open, "ab"); }},
        {"data on the control stream", [](RawPeer& raw) { (void)raw.send(0, Data, "x"); }},
        {"a control message that is no value",
         [](RawPeer& raw) { (void)raw.send(0, Control, "\xc1"); }},
        {"a credit of the wrong size",
         [](RawPeer& raw) {
             (void)raw.send(1, Open, openPayload(Action::echo));
             (void)raw.send(1, Credit, "1");
         }},
        {"more than the credit it was granted",
         [chunk](RawPeer& raw) {
             (void)raw.send(1, Open, openPayload(Action::stall));
             // The count has to exceed what the window grants to a handler that never reads. At
             // 512 KiB a chunk, 150 chunks are 75 MiB. A failed send means that the link is gone,
             // so the loop stops.
             for (int index = 0; index < 150; ++index)
                 if (!raw.send(1, Data, chunk))
                     return;
         }},
    };
    for (const auto& [name, send] : cases) {
        SCOPED_TRACE(name);
        RawPeer raw;
        // A writer may be stuck on a peer that no longer reads, until the link is shut.
        std::thread writer([&] { send(raw); });
        // An EXPECT and not an ASSERT, so that the shutdown and the join below still happen after
        // a failure.
        EXPECT_TRUE(raw.dropped());
        raw.link->shutdown();
        writer.join();
    }
}

TEST(PVNStream, theServerRefusesStreamsBeyondItsLimitAndServesTheRest) {
    using enum PVNLink::FrameType;
    RawPeer raw;
    const auto limit = static_cast<std::uint32_t>(PVNStreamMultiplexer::maximumStreams);
    // Every stream gets the stalling action, so none ends by itself and frees a place before the
    // one beyond the limit is opened.
    for (std::uint32_t number = 1; number <= limit + 1; ++number)
        ASSERT_OK(raw.send(number, Open, openPayload(Action::stall)));
    // Only the one beyond the limit is closed at once. Opening them all can take longer than the
    // heartbeat's interval on a loaded machine, so a ping may come first.
    auto frame = raw.link->receive(20s);
    while (frame && frame->stream == 0 && frame->type == Control)
        frame = raw.link->receive(20s);
    ASSERT_OK(frame);
    EXPECT_EQ(frame->type, Close);
    EXPECT_EQ(frame->stream, limit + 1);
    // Each accepted stream reports one line when its handler starts. The refused one reports
    // nothing, so the count stops at the limit.
    ASSERT_TRUE(eventually([&] { return raw.told->get().size() == limit; }));
    raw.listener->stop();
    // Each handler adds a second line as it ends. The size is read without waiting, so this also
    // requires stop() to return only after all handlers have finished.
    EXPECT_EQ(raw.told->get().size(), 2 * limit);
}

} // namespace
} // namespace portavo::test
