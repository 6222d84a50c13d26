#pragma once

#include "engine/PVValueTransformer.h"
#include "service/protocol/PVRequestEnums.h"

#include <span>

// Whoever holds the enumeration itself calls a transformer's static name().

namespace portavo {

enum class PVEngineState : std::uint64_t;

/// Names the numbers from 0 up, given as numbers or as text, and finds them again by name.
class PVReversibleEnumTransformer : public PVValueTransformer {
public:
    std::optional<std::string> transformedValue(const Value& value) const override;
    bool allowsReverseTransformation() const override { return true; }
    std::int64_t reverseTransformedValue(const Value& name) const override;

protected:
    virtual std::span<const std::string_view> names() const = 0;
    virtual std::string nameOfUnlisted(const Value& value) const;
};

class PVRequestTypeTransformer : public PVReversibleEnumTransformer {
public:
    static constexpr char className[] = "PVRequestTypeTransformer";
    static std::string name(PVRequestType type);

private:
    std::span<const std::string_view> names() const override;
};

class PVRequestStateTransformer : public PVReversibleEnumTransformer {
public:
    static constexpr char className[] = "PVRequestStateTransformer";
    static std::string name(PVRequestState state);

private:
    std::span<const std::string_view> names() const override;
};

class PVEngineStateTransformer : public PVReversibleEnumTransformer {
public:
    static constexpr char className[] = "PVEngineStateTransformer";
    static std::string name(PVEngineState state);

private:
    std::span<const std::string_view> names() const override;
    std::string nameOfUnlisted(const Value&) const override { return "Unknown"; }
};

class PVRequestOriginatingApplicationTransformer : public PVValueTransformer {
public:
    static constexpr char className[] = "PVRequestOriginatingApplicationTransformer";
    static std::string name(PVRequestOriginatingApplication application);

    std::optional<std::string> transformedValue(const Value& value) const override;
};

/// Names an error by its code.
class PVClientErrorTransformer : public PVValueTransformer {
public:
    static constexpr char className[] = "PVClientErrorTransformer";
    static std::string name(const Error& error);

    std::optional<std::string> transformedValue(const Value& value) const override;
};

} // namespace portavo
