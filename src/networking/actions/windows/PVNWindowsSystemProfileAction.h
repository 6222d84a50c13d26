#pragma once

#include "networking/actions/PVNResultAction.h"

namespace portavo {

/// Asks the agent of a PC for its system profile: its users with their components, the
/// components of the whole computer and its other disks, and facts about the PC. The result is
/// the profile dictionary, as the agent sent it (docs/pc-agent.md); nothing in it is checked here.
class PVNWindowsSystemProfileAction final : public PVNResultAction {
public:
    /// A profile nests deeper than other answers: components hold components.
    static constexpr std::size_t profileDepth = 64;

    PVNActionID actionID() const override { return PVNActionID::WindowsSystemProfile; }

protected:
    Value request() const override { return Dictionary{}; }
    std::size_t answerDepth() const override { return profileDepth; }
};

} // namespace portavo
