/*
 * Reads the source's answer into the fields, replacing those of an earlier answer and dropping
 * channels that are no integers.
 */
#include "networking/actions/PVNWirelessInfoAction.h"

namespace portavo {

Result<void> PVNWirelessInfoAction::takeResult(const Value& result) {
    m_swapProcess = result["SwapProcess"].asInteger().value_or(0);
    m_channels.clear();
    for (const Value& channel : result["SupportedChannels"].array())
        if (auto number = channel.asInteger())
            m_channels.push_back(*number);
    return {};
}

} // namespace portavo
