#pragma once

#include "service/protocol/PVWindowsCustomPathSizeType.h"
#include "service/protocol/PortavoDaemonProtocol.h"

#include <cstdint>
#include <optional>
#include <string>

namespace portavo {

enum class PVPathGrouping : std::uint64_t;

/// What a customization tree asks of the daemon about sizes. Systems are named by their primary
/// identifiers. The questions block, so the trees ask them from worker queues; the begin
/// operations only start the work, whose sizes come later as sizing events.
class PVSizingDelegate {
public:
    virtual ~PVSizingDelegate() = default;

    /// None when the daemon has no size, or could not be asked.
    virtual std::optional<std::uint64_t> sizeForPathGroup(PVPathGrouping grouping,
                                                          const PVSystemID& source,
                                                          const PVSystemID& destination) = 0;
    virtual std::optional<std::uint64_t> sizeForComponent(std::int64_t component,
                                                          const PVSystemID& source,
                                                          const PVSystemID& destination) = 0;
    virtual void beginSizeCalculationForComponent(std::int64_t component, const PVSystemID& source,
                                                  const PVSystemID& destination) = 0;
    virtual void beginSizeCalculationForCustomPathType(PVWindowsCustomPathSizeType type,
                                                       const std::optional<std::string>& userSID,
                                                       const PVSystemID& source,
                                                       const PVSystemID& destination) = 0;
    /// False also when the daemon could not be asked.
    virtual bool hasCustomPathsForSystem(const PVSystemID& source,
                                         const PVSystemID& destination) = 0;
};

} // namespace portavo
