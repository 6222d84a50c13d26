#pragma once

#include <compare>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace portavo {

/// A path of the computer that Portavo works on, never of the Linux host (see HostPath).
///
/// It is bytes, not always UTF-8, absolute or relative. A folder keeps its trailing "/", which
/// counts when paths are compared with ==; the file operations take either spelling. Runs of "/"
/// are folded. Nothing here touches the disk.
class Path {
public:
    Path() = default;
    Path(std::string bytes);
    Path(std::string_view bytes) : Path(std::string(bytes)) {}
    Path(const char* bytes) : Path(std::string(bytes)) {}

    const std::string& string() const { return m_bytes; }
    const std::string& description() const { return m_bytes; }

    bool empty() const { return m_bytes.empty(); }
    bool isAbsolute() const { return m_bytes.starts_with('/'); }
    bool isRoot() const { return m_bytes == "/"; }
    bool hasTrailingSlash() const { return m_bytes.ends_with('/'); }
    Path asFolder() const;
    /// The root stays "/".
    Path withoutTrailingSlash() const;

    /// The last component; empty for the root.
    std::string name() const;
    /// What follows the name's last ".", without it; empty for ".profile".
    std::string extension() const;
    /// The name without its extension.
    std::string stem() const;
    /// With its trailing "/". The root is its own parent, and a lone name has the empty one.
    Path parent() const;
    /// Without the slashes: "/Users/anna/" has "Users" and "anna".
    std::vector<std::string> components() const;

    /// Appends, whether or not `tail` starts with "/". For a tail from outside, clamp it first.
    Path operator/(const Path& tail) const;
    /// With "." and ".." worked out by their spelling. A ".." at the top is dropped, so the
    /// result stays below whatever it is appended to.
    Path clamped() const;
    /// Whether a string is usable as one file name: not empty, "." or "..", and no "/" or NUL.
    static bool isComponent(std::string_view name);

    // These go by whole components and ignore trailing slashes.
    bool isSameAs(const Path& other) const;
    bool isAtOrBelow(const Path& folder) const;
    bool isBelow(const Path& folder) const { return isAtOrBelow(folder) && !isSameAs(folder); }
    /// The rest after `folder`, with no leading "/"; empty for the folder itself.
    std::optional<Path> relativeTo(const Path& folder) const;

    auto operator<=>(const Path&) const = default;

private:
    std::string m_bytes;
};

/// A path of the Linux host. Only a command line, an anchor or a tool's argument has one.
struct HostPath {
    explicit HostPath(std::string path = {}) : bytes(std::move(path)) {}

    HostPath operator/(std::string_view tail) const;
    const std::string& description() const { return bytes; }
    auto operator<=>(const HostPath&) const = default;

    std::string bytes;
};

} // namespace portavo

template <>
struct std::hash<portavo::Path> {
    std::size_t operator()(const portavo::Path& path) const noexcept {
        return std::hash<std::string>()(path.string());
    }
};
