#pragma once

#include "platform/base/Result.h"
#include "platform/files/Path.h"

#include <cstdint>
#include <string>
#include <vector>

/// Extended attributes, and the file flags and deny entries that are kept in them. All of these
/// work on the item itself, also on a link, and never open it.
namespace portavo::files {

/// A name without a Linux namespace ("com.quinvo.reason") is stored below "trusted.portavo.".
/// A missing attribute gives ENODATA.
Result<std::string> attribute(const Path& path, std::string_view name);
Result<void> setAttribute(const Path& path, std::string_view name, std::string_view value);
/// A missing attribute is no failure.
Result<void> removeAttribute(const Path& path, std::string_view name);
/// The names as Linux has them.
Result<std::vector<std::string>> attributeNames(const Path& path);

/// File flags of DralOS. Linux does not enforce them; they travel with a copy.
namespace flag {
inline constexpr std::uint32_t userImmutable = 0x2;
inline constexpr std::uint32_t userAppendOnly = 0x4;
inline constexpr std::uint32_t dataVault = 0x80;
inline constexpr std::uint32_t hidden = 0x8000;
inline constexpr std::uint32_t systemImmutable = 0x20000;
inline constexpr std::uint32_t systemAppendOnly = 0x40000;
inline constexpr std::uint32_t restricted = 0x80000;
inline constexpr std::uint32_t noUnlink = 0x100000;
/// A placeholder whose contents are not on the disk.
inline constexpr std::uint32_t dataless = 0x40000000;
} // namespace flag

Result<std::uint32_t> flags(const Path& path);
Result<void> setFlags(const Path& path, std::uint32_t flags);

/// Access-control entries that deny something, each as text, such as "group:everyone deny delete".
Result<std::vector<std::string>> denyEntries(const Path& path);
Result<void> setDenyEntries(const Path& path, const std::vector<std::string>& entries);

} // namespace portavo::files
