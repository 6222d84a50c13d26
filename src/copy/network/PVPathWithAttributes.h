#pragma once

#include "platform/base/values/Value.h"

#include <string>
#include <vector>

namespace portavo {

/// One entry of a listing of an older source: its full path there and its attributes as the
/// source reported them.
class PVPathWithAttributes {
public:
    PVPathWithAttributes(std::string pathname, Dictionary attributes)
        : m_pathname(std::move(pathname)), m_attributes(std::move(attributes)) {}

    /// Folders first, by path; the rest after them in the order given. A listing needs no finer
    /// order, and the comparison that older sources used is no strict weak order.
    static std::vector<PVPathWithAttributes> sortedPaths(const std::vector<std::string>& paths,
                                                         const Dictionary& attributes);

    const std::string& pathname() const { return m_pathname; }
    const Dictionary& attributes() const { return m_attributes; }
    const std::string& description() const { return m_pathname; }

    bool isDirectory() const;
    /// A regular file or a link.
    bool isRegularFile() const;
    std::uint64_t fileSize() const;
    std::optional<std::uint64_t> deviceID() const;

private:
    std::string m_pathname;
    Dictionary m_attributes;
};

} // namespace portavo
