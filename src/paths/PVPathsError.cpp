#include "paths/PVPathsError.h"

#include "platform/base/text/Localization.h"

namespace portavo {

Error pathsError(PVPathsError code) {
    switch (code) {
    case PVPathsError::Canceled:
        return {PVPathsErrorDomain, code, localized("PV_PATH_ERROR_CANCELED")};
    case PVPathsError::SourceUnavailable:
        return {PVPathsErrorDomain, code, localized("PV_PATH_ERROR_SOURCE_UNAVAILABLE")};
    case PVPathsError::WalkFailed:
        break;
    }
    return {PVPathsErrorDomain, code, localized("PV_PATH_ERROR_WALK_FAILED")};
}

} // namespace portavo
