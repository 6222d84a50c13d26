#pragma once

#include "engine/PVValueTransformer.h"
#include "sources/PVSystemTypes.h"

// Texts for the numbers of the system model. Whoever holds the typed value calls the static
// function.

namespace portavo {

/// The name by which a kind of system is shown.
class PVSystemTypeTransformer : public PVValueTransformer {
public:
    static constexpr char className[] = "PVSystemTypeTransformer";
    static std::string name(PVSystemType type);

    std::optional<std::string> transformedValue(const Value& value) const override;
};

/// The name of a kind of system in the daemon's log.
class PVSystemTypeConstantsTransformer : public PVValueTransformer {
public:
    static constexpr char className[] = "PVSystemTypeConstantsTransformer";
    static std::string name(PVSystemType type);

    std::optional<std::string> transformedValue(const Value& value) const override;
};

class PVSystemStateTransformer : public PVValueTransformer {
public:
    static constexpr char className[] = "PVSystemStateTransformer";
    static std::string name(PVSystemState state);

    std::optional<std::string> transformedValue(const Value& value) const override;
};

class PVRemoteSystemStateTransformer : public PVValueTransformer {
public:
    static constexpr char className[] = "PVRemoteSystemStateTransformer";
    static std::string name(PVSystemState state);

    std::optional<std::string> transformedValue(const Value& value) const override;
};

/// When a backup was made, with "today" or "yesterday" in place of those dates.
class PVBackloreDateTransformer : public PVValueTransformer {
public:
    static constexpr char className[] = "PVBackloreDateTransformer";
    static std::string label(Date date);
    static std::string label(Date date, Date now);

    /// None for anything but a date.
    std::optional<std::string> transformedValue(const Value& value) const override;
};

} // namespace portavo
