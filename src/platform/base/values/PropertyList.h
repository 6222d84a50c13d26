#pragma once

#include "platform/base/Result.h"
#include "platform/base/values/Value.h"

#include <set>
#include <string>
#include <string_view>

/// XML property lists: booleans, numbers, strings, data, dates, arrays and dictionaries.
/// Malformed, truncated or absurdly deep input gives PlatformError::Malformed.
namespace portavo::plist {

Result<Value> parse(std::string_view xml);
/// Fails for a value of any other kind. A dictionary's entries that are none are left out.
Result<std::string> serialize(const Value& value);

Result<Value> read(const Path& file);
/// Also fails when the file holds something other than a dictionary.
Result<Dictionary> readDictionary(const Path& file);
/// Replaces the file durably, as files::write() does.
Result<void> write(const Path& file, const Value& value, unsigned mode = 0644);

} // namespace portavo::plist

/// Keyed archives: property lists that can hold every kind of Value, objects included.
///
/// A class that is archived offers `Object encode() const` and a static `decode(const Value&)`.
namespace portavo::archive {

using ClassNames = std::set<std::string, std::less<>>;

std::string encode(const Value& root);
/// An object of a class that is not allowed, at any depth, gives PlatformError::NotAllowed.
Result<Value> decode(std::string_view xml, const ClassNames& allowed);

Result<Value> read(const Path& file, const ClassNames& allowed);
/// Replaces the file durably, as files::write() does.
Result<void> write(const Path& file, const Value& root, unsigned mode = 0644);

} // namespace portavo::archive
