#pragma once

#include "platform/base/values/Value.h"

namespace portavo {

/// The bundle facts of an older source, in the keys of a bundle's own information list
/// ("KFBundleIdentifier" and the versions), as the keys of the walks ("BundleIdentifier" and the
/// versions). Keys without a value are left out.
Dictionary PV_legacyBundleInfoToCurrentBundleInfo(const Dictionary& legacy);

/// The other way, as an older source answers.
Dictionary PV_currentBundleInfoToLegacyBundleInfo(const Dictionary& current);

} // namespace portavo
