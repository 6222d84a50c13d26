#pragma once

#include "service/protocol/MigrationCustomizeEventsListener.h"

namespace portavo {

/// The sizes that a customization tree takes in as the daemon streams them: the sizing events of
/// its one source, without the system. They come one at a time, in the order the daemon sent
/// them, on a worker queue that is neither the main queue nor the connection's.
class PVCustomizeTreeSizeEvents {
public:
    using ExcludablePaths = MigrationCustomizeEventsListener::ExcludablePaths;

    virtual ~PVCustomizeTreeSizeEvents() = default;

    virtual void
    sizingCompletedForUserWithUUID(const std::optional<std::string>& uuid,
                                   const std::optional<ExcludablePaths>& excludablePaths) = 0;
    virtual void preliminarySizeForUserWithUUID(std::uint64_t size,
                                                const std::optional<std::string>& uuid) = 0;
    virtual void preliminarySizeForPathGroup(std::uint64_t size, std::uint64_t count,
                                             PVPathGrouping grouping) = 0;
    virtual void sizingCompletedForPathGroup(PVPathGrouping grouping, std::uint64_t size) = 0;
    virtual void preliminarySizeForComponent(std::uint64_t size, std::int64_t component) = 0;
    virtual void sizingCompletedForComponent(std::int64_t component, std::uint64_t size) = 0;
    virtual void preliminarySizeForCustomPaths(std::uint64_t size, PVWindowsCustomPathSizeType type,
                                               const std::optional<std::string>& userSID) = 0;
    virtual void sizingCompletedForCustomPathType(PVWindowsCustomPathSizeType type,
                                                  const std::optional<std::string>& userSID,
                                                  std::uint64_t size) = 0;
};

} // namespace portavo
