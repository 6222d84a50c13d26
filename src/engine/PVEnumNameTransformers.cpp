#include "engine/PVEnumNameTransformers.h"

#include "platform/base/Format.h"
#include "platform/base/text/Text.h"
#include "service/protocol/PVEngineState.h"
#include "service/protocol/PVMigrationClientError.h"

#include <algorithm>

namespace portavo {
namespace {

constexpr std::string_view requestTypeNames[] = {"Unknown", "OS Upgrade", "Traditional", "Windows",
                                                 "Software Update"};
constexpr std::string_view requestStateNames[] = {
    "Unknown", "Standard", "Awaiting Shove", "Awaiting Reboot", "Post-Reboot", "Done", "Canceled"};
constexpr std::string_view engineStateNames[] = {
    "Idle (No requests)",        "Starting up", "Suspending", "Running", "User Cancel in Progress",
    "Done with Current Request."};
constexpr std::string_view applicationNames[] = {
    "Unknown", "Movanti", "Movanti CLI", "Ondra", "Ondra Factory", "Dral Update Assistant"};

std::optional<std::string> plainText(const Value& value) {
    if (value.isNone())
        return std::nullopt;
    return value.is(Value::Kind::String) ? value.asString() : value.description();
}

/// Only the low 32 bits of the number count.
std::optional<std::string> nameIn(std::span<const std::string_view> names,
                                  std::optional<std::int64_t> number) {
    if (!number || static_cast<std::uint32_t>(*number) >= names.size())
        return std::nullopt;
    return std::string(names[static_cast<std::uint32_t>(*number)]);
}

} // namespace

std::optional<std::string> PVReversibleEnumTransformer::transformedValue(const Value& value) const {
    const auto string = value.asString();
    if (!string && !value.isNumber())
        return plainText(value);
    if (auto name = nameIn(names(), string ? text::leadingInteger(*string) : value.asInteger()))
        return name;
    return nameOfUnlisted(value);
}

std::int64_t PVReversibleEnumTransformer::reverseTransformedValue(const Value& name) const {
    const auto all = names();
    const auto found = std::ranges::find(all, name.asString().value_or(""));
    return found == all.end() ? 0 : found - all.begin();
}

std::string PVReversibleEnumTransformer::nameOfUnlisted(const Value& value) const {
    return *plainText(value);
}

std::string PVRequestTypeTransformer::name(PVRequestType type) {
    return *PVRequestTypeTransformer().transformedValue(type);
}

std::span<const std::string_view> PVRequestTypeTransformer::names() const {
    return requestTypeNames;
}

std::string PVRequestStateTransformer::name(PVRequestState state) {
    return *PVRequestStateTransformer().transformedValue(state);
}

std::span<const std::string_view> PVRequestStateTransformer::names() const {
    return requestStateNames;
}

std::string PVEngineStateTransformer::name(PVEngineState state) {
    return *PVEngineStateTransformer().transformedValue(state);
}

std::span<const std::string_view> PVEngineStateTransformer::names() const {
    return engineStateNames;
}

std::string
PVRequestOriginatingApplicationTransformer::name(PVRequestOriginatingApplication application) {
    return *PVRequestOriginatingApplicationTransformer().transformedValue(application);
}

std::optional<std::string>
PVRequestOriginatingApplicationTransformer::transformedValue(const Value& value) const {
    auto name = nameIn(applicationNames, value.asInteger());
    return name ? name : plainText(value);
}

std::string PVClientErrorTransformer::name(const Error& error) {
    using enum PVMigrationClientError;
    switch (static_cast<PVMigrationClientError>(error.code())) {
    case FileCopyWarning:
        return "File Copy Warning";
    case GeneralWarning:
        return "General Warning";
    case FatalError:
        return "Fatal Error";
    case UserCancelled:
        return "User Cancelled";
    case OutOfSpace:
        return "Out of Space";
    case FDEWarning:
        return "FDE Warning";
    case ShoveFailed:
        return "Shove Failed";
    case WatchdogTriggered:
        return "Watchdog Triggered";
    }
    return fmt::format("Unknown Error in {} ({})", error.domain(), error.code());
}

std::optional<std::string> PVClientErrorTransformer::transformedValue(const Value& value) const {
    const auto error = value.asError();
    return error ? name(*error) : plainText(value);
}

} // namespace portavo
