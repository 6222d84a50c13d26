#pragma once

#include "networking/actions/PVNAction.h"

#include <cstdint>
#include <vector>

namespace portavo {

/// Asks the source how it could move onto an access point of this computer's.
class PVNWirelessInfoAction final : public PVNAction {
public:
    PVNActionID actionID() const override { return PVNActionID::WirelessInfo; }

    /// 0 when unknown, 1 when the source cannot switch; see the wireless controller.
    std::int64_t swapProcess() const { return m_swapProcess; }
    const std::vector<std::int64_t>& supportedChannels() const { return m_channels; }

protected:
    Value request() const override { return Dictionary{}; }
    Result<void> takeResult(const Value& result) override;

private:
    std::int64_t m_swapProcess = 0;
    std::vector<std::int64_t> m_channels;
};

} // namespace portavo
