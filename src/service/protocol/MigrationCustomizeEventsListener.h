/*
 * Declares the events by which a client follows the sizing of what may be migrated. Users, path
 * groups, PC components and custom paths each have a preliminary event and a completed one, and a
 * separate event carries the progress text. Each event is pure virtual, so a listener has to
 * implement them all.
 */
#pragma once

#include "service/protocol/PVWindowsCustomPathSizeType.h"
#include "service/protocol/PortavoDaemonProtocol.h"

namespace portavo {

// Declared with its underlying type, which makes it complete enough to pass by value without its
// header. The definition must name the same type.
enum class PVPathGrouping : std::uint64_t;

/// The callbacks of PVDPCustomizeProtocol. Sizes are bytes, and the system is the source.
class MigrationCustomizeEventsListener {
public:
    virtual ~MigrationCustomizeEventsListener() = default;

    /// The bytes of each item that may be left out of a home.
    using ExcludablePaths = std::map<std::string, std::uint64_t>;

    // Having no map is distinct from having an empty one, so an implementation must test the
    // optional before reading it.
    virtual void
    sizingCompletedForUserWithUUID(const std::optional<std::string>& uuid,
                                   const std::optional<ExcludablePaths>& excludablePaths,
                                   const PVSystemID& system) = 0;
    virtual void preliminarySizeForUserWithUUID(std::uint64_t size,
                                                const std::optional<std::string>& uuid,
                                                const PVSystemID& system) = 0;
    virtual void preliminarySizeForPathGroup(std::uint64_t size, std::uint64_t count,
                                             PVPathGrouping grouping, const PVSystemID& system) = 0;
    /// A key of the string table with its arguments. No key ends the present text.
    virtual void pathingProgressFormatKey(const std::optional<std::string>& key,
                                          const std::vector<std::string>& arguments) = 0;
    // The size comes last in the completed events for groups, components and custom paths, but
    // first in the preliminary ones.
    virtual void sizingCompletedForPathGroup(PVPathGrouping grouping, const PVSystemID& system,
                                             std::uint64_t size) = 0;

    // Of a PC
    virtual void preliminarySizeForComponent(std::uint64_t size, std::int64_t component,
                                             const PVSystemID& system) = 0;
    // Component and size are both plain integers that convert to each other, so a swapped pair
    // still compiles. For component 3 with 4096 bytes, the preliminary event takes (4096, 3,
    // system) and this one (3, system, 4096).
    virtual void sizingCompletedForComponent(std::int64_t component, const PVSystemID& system,
                                             std::uint64_t size) = 0;
    virtual void preliminarySizeForCustomPaths(std::uint64_t size, PVWindowsCustomPathSizeType type,
                                               const std::optional<std::string>& userSID,
                                               const PVSystemID& system) = 0;
    // Custom paths are told apart by type and user SID together, so a listener that keeps sizes
    // needs both as its key.
    virtual void sizingCompletedForCustomPathType(PVWindowsCustomPathSizeType type,
                                                  const std::optional<std::string>& userSID,
                                                  const PVSystemID& system, std::uint64_t size) = 0;

    using Self = MigrationCustomizeEventsListener;
    using Operations =
        ipc::Operations<&Self::sizingCompletedForUserWithUUID,
                        &Self::preliminarySizeForUserWithUUID, &Self::preliminarySizeForPathGroup,
                        &Self::pathingProgressFormatKey, &Self::sizingCompletedForPathGroup,
                        &Self::preliminarySizeForComponent, &Self::sizingCompletedForComponent,
                        &Self::preliminarySizeForCustomPaths,
                        &Self::sizingCompletedForCustomPathType>;
    static constexpr ipc::ClassNames allowedClasses = PVQPCClassWhitelist;
};

} // namespace portavo
