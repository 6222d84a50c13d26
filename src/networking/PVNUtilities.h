#pragma once

#include "platform/base/Icon.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace portavo::PVNUtilities {

/// What people call a kind of interface (PVNetworkInterfaceType, as its number), in their
/// words; a number that names no kind is an unknown connection.
std::string UIReadableInterfaceType(std::int32_t type);

/// The greyed icon of the model's family, which stands for a computer that cannot be a source;
/// none for a model of no known family, or when the image is missing (with an error in the log).
std::optional<Icon> sadAndGrayIconForModel(std::string_view model, unsigned size);
/// The icon that stands for any PC.
Icon genericPCIcon(unsigned size);

} // namespace portavo::PVNUtilities
