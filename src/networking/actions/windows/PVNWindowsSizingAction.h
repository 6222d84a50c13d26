#pragma once

#include "networking/actions/PVNResultAction.h"

#include <cstdint>
#include <optional>

namespace portavo {

/// Asks the agent of a PC for the size of one component, or tells it to stop every sizing it is
/// doing. The result of a size request holds "result", the size in bytes.
class PVNWindowsSizingAction final : public PVNResultAction {
public:
    /// The component's identifier in the agent's profile.
    explicit PVNWindowsSizingAction(std::int64_t componentIdentifier)
        : m_componentIdentifier(componentIdentifier) {}
    static PVNWindowsSizingAction cancelRequest() { return PVNWindowsSizingAction(); }

    PVNActionID actionID() const override { return PVNActionID::WindowsSizing; }
    std::string description() const override;
    /// A cancel request waits for no answer.
    bool expectsResult() const override { return m_componentIdentifier.has_value(); }

    std::optional<std::int64_t> componentIdentifier() const { return m_componentIdentifier; }

protected:
    Value request() const override;

private:
    PVNWindowsSizingAction() = default;

    std::optional<std::int64_t> m_componentIdentifier;
};

} // namespace portavo
