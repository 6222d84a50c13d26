#pragma once

#include "networking/PVNStream.h"
#include "platform/base/Guarded.h"
#include "platform/base/queues/Clock.h"
#include "platform/base/values/Value.h"
#include "platform/files/Anchor.h"
#include "platform/files/Path.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace portavo::test {

/// The agent of a PC as docs/pc-agent.md describes it, serving a folder laid out like a PC
/// (portavo-sample pc): a folder per disk ("C", "D"), and the system profile in "profile.plist"
/// beside them. A component's "RootURL" names its folder on the PC; its files are named by
/// locations made from its type and its user. It only reads in the folder.
///
/// Thread-safe: every stream runs on a thread of its own.
class PCAgent final : public PVNStreamHandler {
public:
    /// The agent's own version, which it announces.
    static constexpr std::string_view version = "2.4.1.0";

    /// `tell` hears a line for each message of the target and each request, for the tests.
    /// `profile` replaces the folder's own profile, as it is sent. A component copy waits `pace`
    /// before each item, so that a test can cut the link in the middle of one.
    PCAgent(const Path& folder, std::function<void(std::string_view line)> tell,
            std::optional<Value> profile = std::nullopt, Seconds pace = Seconds(0));

    void handleStream(PVNStream& stream) override;

    /// What the agent sends as its profile: the folder's, or the one it was given.
    Value profile() const;
    /// The folder of a path of the PC ("C:\Users\anna"); none for one that is no such path.
    std::optional<Path> folderOf(std::string_view pcPath) const;

private:
    Result<void> handle(PVNStream& stream, std::uint32_t actionID, const Value& request);
    Result<void> copyComponent(PVNStream& stream, const Value& request);
    Result<void> pathInfo(PVNStream& stream, const Value& request);
    void tell(std::string_view line) const;

    const Path m_folder;
    std::optional<files::Anchor> m_confinement;
    const std::function<void(std::string_view)> m_tell;
    const std::optional<Value> m_profile;
    const Seconds m_pace;
    mutable Guarded<std::vector<std::string>> m_log;
};

} // namespace portavo::test
