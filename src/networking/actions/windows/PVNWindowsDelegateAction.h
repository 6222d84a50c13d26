#pragma once

#include "networking/actions/PVNAction.h"

namespace portavo {

/// Tells the agent of a PC how the migration goes: one message, a dictionary of the keys in
/// docs/pc-agent.md. Nothing rides on the answer.
class PVNWindowsDelegateAction final : public PVNAction {
public:
    explicit PVNWindowsDelegateAction(Dictionary message) : m_message(std::move(message)) {}

    PVNActionID actionID() const override { return PVNActionID::WindowsDelegate; }
    bool expectsResult() const override { return false; }
    std::string description() const override;

    const Dictionary& message() const { return m_message; }

protected:
    Value request() const override { return m_message; }

private:
    const Dictionary m_message;
};

} // namespace portavo
