/*
 * Reads and writes extended attributes through the node that a path leads to, and stores file
 * flags and deny entries as text in two of them. Reading locates the item with read intent and
 * changing it with write intent, so a read-only anchor refuses changes. For flags and deny
 * entries, an empty value and a missing attribute mean the same.
 */
#include "platform/files/Attributes.h"

#include "platform/base/text/Text.h"
#include "platform/files/Metadata.h"
#include "platform/files/Resolve.h"

#include <cerrno>

namespace portavo::files {
namespace {

constexpr std::string_view flagsAttribute = "flags";
constexpr std::string_view denyAttribute = "deny";

std::string linuxName(std::string_view name) {
    // Names from attributeNames() that carry one of these prefixes pass unchanged, so they can be
    // handed straight back to attribute(). "flags" becomes "trusted.portavo.flags".
    for (const std::string_view space : {"user.", "trusted.", "security.", "system."}) {
        if (name.starts_with(space))
            return std::string(name);
    }
    return "trusted.portavo." + std::string(name);
}

/// Empty where the attribute is missing.
Result<std::string> optionalAttribute(const Path& path, std::string_view name) {
    auto value = attribute(path, name);
    // A volume without support for attributes reads like an item that has none, so flags() gives 0
    // there instead of failing.
    if (!value && (value.error().isPosix(ENODATA) || value.error().isPosix(EOPNOTSUPP)))
        return {};
    return value;
}

Result<void> setOrRemoveAttribute(const Path& path, std::string_view name, std::string_view value) {
    return value.empty() ? removeAttribute(path, name) : setAttribute(path, name, value);
}

} // namespace

Result<std::string> attribute(const Path& path, std::string_view name) {
    return TRY(locate(path, Intent::Read)).node().attribute(linuxName(name));
}

Result<void> setAttribute(const Path& path, std::string_view name, std::string_view value) {
    return TRY(locate(path, Intent::Write)).node().setAttribute(linuxName(name), value);
}

Result<void> removeAttribute(const Path& path, std::string_view name) {
    return TRY(locate(path, Intent::Write)).node().removeAttribute(linuxName(name));
}

Result<std::vector<std::string>> attributeNames(const Path& path) {
    return TRY(locate(path, Intent::Read)).node().attributeNames();
}

Result<std::uint32_t> flags(const Path& path) {
    // A number beyond 32 bits was never written here, and sets none.
    const std::int64_t flags = text::leadingInteger(TRY(optionalAttribute(path, flagsAttribute)));
    // Negative numbers down to INT32_MIN are taken as the same 32 bits written signed: -2147483648
    // gives 0x80000000.
    return flags >= INT32_MIN && flags <= UINT32_MAX ? static_cast<std::uint32_t>(flags) : 0;
}

Result<void> setFlags(const Path& path, std::uint32_t flags) {
    return setOrRemoveAttribute(path, flagsAttribute, flags == 0 ? "" : std::to_string(flags));
}

Result<std::vector<std::string>> denyEntries(const Path& path) {
    auto entries = text::split(TRY(optionalAttribute(path, denyAttribute)), "\n");
    // No entries at all must give an empty list, not one empty entry.
    std::erase(entries, "");
    return entries;
}

Result<void> setDenyEntries(const Path& path, const std::vector<std::string>& entries) {
    // The line break separates entries, so an entry that contains one would be read back as two.
    return setOrRemoveAttribute(path, denyAttribute, text::join(entries, "\n"));
}

} // namespace portavo::files
