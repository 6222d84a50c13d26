#pragma once

#include "platform/base/Error.h"

namespace portavo {

inline constexpr std::string_view PVPathsErrorDomain = "PVPathsErrorDomain";

/// Why there is no classification.
enum class PVPathsError { Canceled = 1, SourceUnavailable = 2, WalkFailed = 3 };

/// With its sentence for a person.
Error pathsError(PVPathsError code);

} // namespace portavo
