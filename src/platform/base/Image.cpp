/*
 * Reads picture files whole and returns their bytes unchanged, provided they begin with a known
 * signature.
 */
#include "platform/base/Image.h"

#include "platform/files/Files.h"
#include "platform/system/Installation.h"

#include <algorithm>

namespace portavo::image {
namespace {

using namespace std::string_view_literals;

constexpr std::size_t sizeLimit = std::size_t{8} << 20;

/// PNG, JPEG, GIF, and TIFF in both byte orders.
constexpr std::string_view signatures[] = {"\x89PNG"sv, "\xFF\xD8\xFF"sv, "GIF8"sv, "II*\0"sv,
                                           "MM\0*"sv};

} // namespace

std::optional<Data> read(const Path& file) {
    auto bytes = files::read(file, sizeLimit);
    // Dereferences the result of the read, so the check for failure below must come first.
    // Signatures are compared with their zero bytes, which the sv literals keep: "II*\0" is four
    // bytes long.
    auto begins = [&](std::string_view signature) { return bytes->starts_with(signature); };
    if (!bytes || std::ranges::none_of(signatures, begins))
        return std::nullopt;
    return Data{std::move(*bytes)};
}

std::optional<Data> genericUser() {
    return read(installation::resource("icons/GenericUser.png"));
}

} // namespace portavo::image
