#pragma once

#include "platform/base/Result.h"

#include <string>
#include <string_view>

namespace portavo::lzma {

/// Unpacks an LZMA stream, bare or in an xz container. There is no limit on the result, so this
/// is for Portavo's own resources.
Result<std::string> decompress(std::string_view compressed);

} // namespace portavo::lzma
