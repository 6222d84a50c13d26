/*
 * Takes paths apart and puts them together by their spelling alone. The constructor folds runs of
 * "/", so a path ends in one slash at most, and taking off one is enough before looking for a name
 * or comparing. The root becomes an empty string that way, which is why some methods test for it
 * or for the empty path first.
 */
#include "platform/files/Path.h"

#include "platform/base/text/Text.h"

#include <algorithm>

namespace portavo {
namespace {

std::string_view withoutSlash(std::string_view path) {
    return path.ends_with('/') ? path.substr(0, path.size() - 1) : path;
}

} // namespace

Path::Path(std::string bytes) : m_bytes(std::move(bytes)) {
    if (!m_bytes.contains("//"))
        return;
    const auto bothSlashes = [](char first, char second) { return first == '/' && second == '/'; };
    m_bytes.erase(std::ranges::unique(m_bytes, bothSlashes).begin(), m_bytes.end());
}

Path Path::asFolder() const {
    return empty() || hasTrailingSlash() ? *this : Path(m_bytes + '/');
}

Path Path::withoutTrailingSlash() const {
    return isRoot() ? *this : Path(withoutSlash(m_bytes));
}

std::string Path::name() const {
    const std::string_view path = withoutSlash(m_bytes);
    // For a lone name rfind() gives npos, and npos + 1 wraps to 0, so the whole of it is taken.
    return std::string(path.substr(path.rfind('/') + 1));
}

std::string Path::extension() const {
    const std::string last = name();
    const std::size_t dot = last.rfind('.');
    return dot == std::string::npos || dot == 0 ? std::string() : last.substr(dot + 1);
}

std::string Path::stem() const {
    const std::string last = name();
    const std::size_t length = extension().size();
    // "a.tar.gz" loses 3 characters and becomes "a.tar", while "notes." has an empty extension and
    // keeps its dot.
    return length == 0 ? last : last.substr(0, last.size() - length - 1);
}

Path Path::parent() const {
    const std::string_view path = withoutSlash(m_bytes);
    return isRoot() ? *this : Path(path.substr(0, path.rfind('/') + 1));
}

std::vector<std::string> Path::components() const {
    std::vector<std::string> names = text::split(m_bytes, "/");
    std::erase(names, "");
    return names;
}

Path Path::operator/(const Path& tail) const {
    if (empty() || tail.empty())
        return empty() ? tail : *this;
    // Filled in directly, without folding again: exactly one slash comes between two parts that
    // are folded already.
    Path joined;
    joined.m_bytes.reserve(m_bytes.size() + tail.m_bytes.size() + 1);
    joined.m_bytes.append(withoutSlash(m_bytes))
        .append(tail.isAbsolute() ? "" : "/")
        .append(tail.m_bytes);
    return joined;
}

Path Path::clamped() const {
    std::vector<std::string> kept;
    for (std::string& component : components()) {
        if (component == "..") {
            if (!kept.empty())
                kept.pop_back();
        } else if (component != ".") {
            kept.push_back(std::move(component));
        }
    }
    // For "../" nothing is kept, and asFolder() leaves an empty path empty, so it does not turn
    // into the root.
    const Path path((isAbsolute() ? "/" : "") + text::join(kept, "/"));
    return hasTrailingSlash() ? path.asFolder() : path;
}

bool Path::isComponent(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && !name.contains('/') &&
           !name.contains('\0');
}

bool Path::isSameAs(const Path& other) const {
    // Without their slash the root and the empty path look the same; the first test tells them
    // apart.
    return empty() == other.empty() && withoutSlash(m_bytes) == withoutSlash(other.m_bytes);
}

bool Path::isAtOrBelow(const Path& folder) const {
    const std::string_view prefix = withoutSlash(folder.m_bytes);
    // The root holds whatever is absolute, the empty path whatever is relative.
    if (prefix.empty())
        return isAbsolute() == folder.isAbsolute();
    // The byte after the prefix must end a component: "/ab" starts with "/a" but is not below it.
    return m_bytes.starts_with(prefix) &&
           (m_bytes.size() == prefix.size() || m_bytes[prefix.size()] == '/');
}

std::optional<Path> Path::relativeTo(const Path& folder) const {
    if (!isAtOrBelow(folder))
        return std::nullopt;
    std::string_view rest = std::string_view(m_bytes).substr(withoutSlash(folder.m_bytes).size());
    if (rest.starts_with('/'))
        rest.remove_prefix(1);
    return Path(rest);
}

HostPath HostPath::operator/(std::string_view tail) const {
    return HostPath((Path(bytes) / tail).string());
}

} // namespace portavo
