#pragma once

#include "networking/actions/PVNResultAction.h"

#include <optional>
#include <string>

namespace portavo {

/// Asks the agent of a PC for its own log, so that it can be read beside this computer's.
class PVNWindowsLogAction final : public PVNResultAction {
public:
    PVNActionID actionID() const override { return PVNActionID::WindowsLog; }

    /// The log's text, once the agent has answered it.
    std::optional<std::string> logText() const { return result()["Log"].asString(); }

protected:
    Value request() const override { return Dictionary{}; }
};

} // namespace portavo
