#pragma once

#include "paths/PVPathGrouping.h"
#include "platform/files/Path.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace portavo {

/// Hears a home's size grow while it is scanned, on the pather's user-home queue.
class PVPathsPreliminaryUserSizeCallback {
public:
    virtual ~PVPathsPreliminaryUserSizeCallback() = default;
    virtual void preliminarySizeForUserHome(std::uint64_t size, const Path& home) = 0;
};

/// Hears a grouping's figures once a second while the source is walked, on the global queue.
class PVPathsPreliminaryPathGroupSizeCallback {
public:
    virtual ~PVPathsPreliminaryPathGroupSizeCallback() = default;
    virtual void preliminarySizeForPathGroup(std::uint64_t size, std::uint64_t count,
                                             PVPathGrouping grouping) = 0;
};

/// Hears what the pather is busy with, on the thread that does the work.
class PVPathsProgressInfoDelegateProtocol {
public:
    virtual ~PVPathsProgressInfoDelegateProtocol() = default;
    /// A key of the string table with its arguments. No key ends the present text.
    virtual void pathingProgressFormatKey(const std::optional<std::string>& key,
                                          const std::vector<std::string>& arguments) = 0;
};

} // namespace portavo
