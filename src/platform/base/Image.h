#pragma once

#include "platform/base/values/Value.h"

#include <optional>

/// Pictures as the bytes of their files. Only the assistant decodes them. Thread-safe.
namespace portavo::image {

/// None unless the file is of a known picture format and a sensible size.
std::optional<Data> read(const Path& file);

/// For an account that has no picture.
std::optional<Data> genericUser();

} // namespace portavo::image
