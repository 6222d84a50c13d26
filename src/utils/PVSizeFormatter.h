#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace portavo {

/// Writes byte counts for people, as in "1.25 GB". It never changes, so any thread may use it.
class PVSizeFormatter {
public:
    // Two counts that are no sizes. Any other negative one is a shortfall and is shown as such.
    static constexpr std::int64_t stillCalculating = -1;
    static constexpr std::int64_t nothingToShow = -2;

    explicit PVSizeFormatter(std::string prefix = {}) : m_prefix(std::move(prefix)) {}
    /// The locale does not change the text: sizes are written as the string table says.
    PVSizeFormatter(std::string prefix, std::string_view /*localeIdentifier*/)
        : PVSizeFormatter(std::move(prefix)) {}

    const std::string& formatString() const { return m_prefix; }
    /// With the prefix. No value reads as stillCalculating.
    std::string stringForObjectValue(std::optional<std::int64_t> bytes) const;

    /// In units of 1,000, as file sizes are given.
    static std::string byteCountText(std::int64_t bytes);
    /// With its thousands grouped: "12,500".
    static std::string decimalText(std::uint64_t number);

private:
    std::string m_prefix;
};

} // namespace portavo
