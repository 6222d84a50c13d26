#include "sources/PVSystemTransformers.h"

#include "platform/base/text/Localization.h"
#include "platform/base/text/Text.h"

#include <chrono>
#include <cstdio>

namespace portavo {

namespace {

struct Names {
    std::string_view display;
    std::string_view constant;
};

// Both in the order of the enumerators.
constexpr Names typeNames[] = {
    {"Local Volume", "Local Volume"},
    {"Encrypted Local Volume", "Local Volume (Encrypted)"},
    {"Network Volume", "Network Volume"},
    {"Archive and Install Volume", "Archive and Install"},
    {"Backlore Disk", "Backlore Disk"},
    {"Backlore Backup", "Backlore Backup"},
    {"Vaultbox", "Vaultbox"},
    {"Remote Disk Share", "Remote Disk Share"},
    {"Backlore Sparsebundle", "Backlore Sparsebundle"},
    {"Ineligible Volume", "Ineligible Source"},
    {"Network Source", "Network Source"},
    {"Windows System", "Windows Source"},
    {"Windows Ineligible System", "Ineligible Source (Windows)"},
    {"Manual Mount", "Manual Mount"},
};
constexpr Names stateNames[] = {
    {"Not mounted", "Not Mounted"},           {"Mounting", "Mounting Self"},
    {"Mounting Backups", "Mounting Backups"}, {"Mounted", "Mounted"},
    {"Mount Failed", "Mount Failed"},
};
constexpr std::string_view notANumber = "Unknown value to transform";

// By the enumerator's number: a value may carry any number, and one past the last is unknown.

Names typeNamesAt(std::uint64_t index) {
    return index < std::size(typeNames) ? typeNames[index] : Names{"Unknown", "Unknown Source"};
}

Names stateNamesAt(std::uint64_t index) {
    return index < std::size(stateNames) ? stateNames[index] : Names{"Unknown", "Unknown State"};
}

/// A text counts as the number it starts with, and anything else as 0. A number that is no
/// integer counts as none that names anything.
std::uint64_t numberOf(const Value& value) {
    if (value.isNumber())
        return static_cast<std::uint64_t>(value.asInteger().value_or(-1));
    return static_cast<std::uint64_t>(text::leadingInteger(value.asString().value_or("")));
}

/// The constant names are looked up by the number's low 32 bits.
std::uint64_t low32Of(const Value& value) {
    return static_cast<std::uint32_t>(value.asInteger().value_or(-1));
}

bool isSameDay(Date left, Date right) {
    return left.formatted("%F") == right.formatted("%F");
}

/// The calendar day before the one of `date`, as "%F" writes it. A day is not always 24 hours
/// long, so the day before is not found by going back 24 hours.
std::string dayBefore(Date date) {
    int year = 0;
    unsigned month = 0;
    unsigned day = 0;
    std::sscanf(date.formatted("%F").c_str(), "%d-%u-%u", &year, &month, &day);
    using namespace std::chrono;
    const year_month_day previous{sys_days{std::chrono::year{year} / month / day} - days{1}};
    return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(previous.year()),
                       static_cast<unsigned>(previous.month()),
                       static_cast<unsigned>(previous.day()));
}

} // namespace

std::string PVSystemTypeTransformer::name(PVSystemType type) {
    return std::string(typeNamesAt(std::to_underlying(type)).display);
}

std::optional<std::string> PVSystemTypeTransformer::transformedValue(const Value& value) const {
    return std::string(typeNamesAt(numberOf(value)).display);
}

std::string PVSystemTypeConstantsTransformer::name(PVSystemType type) {
    return std::string(typeNamesAt(std::to_underlying(type)).constant);
}

std::optional<std::string>
PVSystemTypeConstantsTransformer::transformedValue(const Value& value) const {
    return std::string(value.isNumber() ? typeNamesAt(low32Of(value)).constant : notANumber);
}

std::string PVSystemStateTransformer::name(PVSystemState state) {
    return std::string(stateNamesAt(std::to_underlying(state)).display);
}

std::optional<std::string> PVSystemStateTransformer::transformedValue(const Value& value) const {
    return std::string(stateNamesAt(numberOf(value)).display);
}

std::string PVRemoteSystemStateTransformer::name(PVSystemState state) {
    return std::string(stateNamesAt(std::to_underlying(state)).constant);
}

std::optional<std::string>
PVRemoteSystemStateTransformer::transformedValue(const Value& value) const {
    return std::string(value.isNumber() ? stateNamesAt(low32Of(value)).constant : notANumber);
}

std::string PVBackloreDateTransformer::label(Date date) {
    return label(date, Date::now());
}

std::string PVBackloreDateTransformer::label(Date date, Date now) {
    std::string dayWord;
    if (isSameDay(date, now))
        dayWord = localized("DATE_IS_TODAY");
    else if (date.formatted("%F") == dayBefore(now))
        dayWord = localized("DATE_WAS_YESTERDAY");

    const auto pattern =
        localized(dayWord.empty() ? "FULL_DATE_AND_TIME_PATTERN" : "FULL_TIME_PATTERN");
    return localized("BACKLORE_VOLUME_LABEL", dayWord, date.formatted(pattern));
}

std::optional<std::string> PVBackloreDateTransformer::transformedValue(const Value& value) const {
    auto date = value.asDate();
    return date ? std::optional(label(*date)) : std::nullopt;
}

} // namespace portavo
