#pragma once

#include <optional>
#include <string>

namespace portavo {

class Value;

/// An image by name. The daemon loads no window toolkit, so it is the assistant that draws one.
struct Icon {
    /// A type identifier, such as "com.quinvo.file-server", or the name of an image resource.
    std::string name;
    /// The edge length in points; 0 leaves it to whoever draws the icon.
    unsigned size = 0;
    bool isMirrored = false;

    /// An icon crosses between processes as data.
    Value toValue() const;
    static std::optional<Icon> fromValue(const Value& value);

    const std::string& description() const { return name; }
    bool operator==(const Icon&) const = default;
};

} // namespace portavo
