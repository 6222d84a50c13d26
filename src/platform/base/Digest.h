#pragma once

#include "platform/base/Result.h"
#include "platform/files/Path.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace portavo {

/// The 32 raw bytes.
std::string sha256(std::string_view bytes);
Result<std::string> sha256OfFile(const Path& file);
Result<std::uint32_t> crc32OfFile(const Path& file);

/// Fit for keys and passwords.
std::string randomBytes(std::size_t count);

} // namespace portavo
