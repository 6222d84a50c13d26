#pragma once

#include "networking/PVNStream.h"
#include "platform/base/Guarded.h"
#include "platform/base/queues/Clock.h"
#include "platform/base/values/Value.h"
#include "platform/files/Anchor.h"
#include "platform/files/Path.h"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace portavo::test {

/// The agent of a PC as docs/pc-agent.md describes it, serving a folder laid out like a PC
/// (portavo-sample pc): a folder per disk ("C", "D"), and the system profile in "profile.plist"
/// beside them. A component's "RootURL" names its folder on the PC; its files are named by
/// locations made from its type and its user. It only reads in the folder. portavo-pcagent serves
/// one, and support/PCAgent.h runs that program for a test: the two must not share a name, or a
/// program that links both destroys one with the other's destructor.
///
/// Thread-safe: every stream runs on a thread of its own.
class PCAgentHandler final : public PVNStreamHandler {
public:
    /// The agent's own version, which it announces.
    static constexpr std::string_view version = "2.4.1.0";

    /// The agent's own link, cut at one of its events, so that a test can try every moment of
    /// a copy rather than the one that its timing gives. With a cut, the agent tells each event
    /// as "event LABEL", and sends each entry of a component in a message of its own.
    ///
    /// The labels count copies (of components and of paths alike) in the order their requests
    /// came, from 1: "copy N" as the request comes, "copy N entries M" before the M-th batch of
    /// entries, "copy N data M half" halfway through the M-th message of a file's contents,
    /// "copy N answer" before the answer and "copy N answered" after it. "path info N" is the
    /// N-th path information request, "message started" and "message finished" the target's
    /// first message of that kind.
    struct Cut {
        /// The events' labels, each cut at once; one that never comes cuts nothing.
        std::vector<std::string> at;
        /// The agent's end of the link, in its own network namespace.
        std::string link;
        /// Longer than the silence after which a link counts as lost, so that it is.
        Seconds lasting;
        /// Whether the test takes the target's end down instead: the agent says "cut at LABEL"
        /// and waits until its link has lost the carrier, and the test puts the link back.
        bool byTarget = false;
    };

    /// `tell` hears a line for each message of the target and each request, for the tests.
    /// `profile` replaces the folder's own profile, as it is sent. A component copy waits `pace`
    /// before each item, so that a test can cut the link in the middle of one.
    PCAgentHandler(const Path& folder, std::function<void(std::string_view line)> tell,
                   std::optional<Value> profile = std::nullopt, Seconds pace = Seconds(0),
                   std::optional<Cut> cut = std::nullopt);

    void handleStream(PVNStream& stream) override;

    /// What the agent sends as its profile: the folder's, or the one it was given.
    Value profile() const;
    /// The folder of a path of the PC ("C:\Users\anna"); none for one that is no such path.
    std::optional<Path> folderOf(std::string_view pcPath) const;

private:
    class Watched;

    /// Tells the event and, when it is the planned one, cuts the link before going on.
    void reached(const std::string& label);
    void setLink(bool up) const;
    /// Until the other end of the link is down, for a while at most.
    void waitForNoCarrier() const;
    /// How often the event has come, this time included.
    std::uint64_t counted(std::string_view event);
    Result<void> handle(PVNStream& stream, std::uint32_t actionID, const Value& request);
    Result<void> copyComponent(PVNStream& stream, const Value& request);
    Result<void> pathInfo(PVNStream& stream, const Value& request);
    void tell(std::string_view line) const;

    const Path m_folder;
    std::optional<files::Anchor> m_confinement;
    const std::function<void(std::string_view)> m_tell;
    const std::optional<Value> m_profile;
    const Seconds m_pace;
    const std::optional<Cut> m_cut;
    mutable Guarded<std::vector<std::string>> m_log;
    /// Of the events that are counted over the agent's life.
    Guarded<std::map<std::string, std::uint64_t, std::less<>>> m_counts;
    /// The threads that put the link back, waited for as the agent goes.
    struct Restoring {
        Restoring() = default;
        Restoring(const Restoring&) = delete;
        Restoring& operator=(const Restoring&) = delete;
        ~Restoring() {
            for (std::thread& thread : threads.exchange({}))
                thread.join();
        }
        Guarded<std::vector<std::thread>> threads;
    };

    /// The labels of the cuts to come.
    Guarded<std::vector<std::string>> m_cutsToCome;
    // Last, so that the threads end before what they use goes.
    Restoring m_restoring;
};

} // namespace portavo::test
