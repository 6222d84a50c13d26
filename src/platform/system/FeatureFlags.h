#pragma once

#include <string_view>

namespace portavo {

/// Features that this computer switches on or off, by domain. An administrator sets one in the
/// platform's settings, under "FeatureFlags", as a dictionary of domains, each a dictionary from
/// the feature's name to a boolean. Thread-safe.
namespace featureFlags {

/// `byDefault` where nothing is set, or what is set is no boolean.
bool isEnabled(std::string_view domain, std::string_view feature, bool byDefault);

} // namespace featureFlags
} // namespace portavo
