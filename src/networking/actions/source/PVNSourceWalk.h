#pragma once

#include "networking/actions/PVNCopyPosition.h"
#include "networking/actions/PVNSourceRoot.h"
#include "platform/base/Result.h"
#include "platform/files/Files.h"
#include "platform/files/Path.h"

#include <optional>
#include <set>

namespace portavo {

class PVNStream;

/// The source's end of a walk: streams an event for each entry of a tree, as far ahead of the
/// target as the stream's credit allows. Paths are relative to the start, as "/Library/Fonts".
/// Every folder's first event has a second one, also when its contents are left out. It only
/// reads, and never follows a link. For one thread.
class PVNSourceWalk {
public:
    struct Request {
        /// The start on this computer.
        Path start;
        /// Folders of this computer whose contents are left out.
        std::set<Path> dontDescend;
        /// A bundle's event carries the totals of its tree, and its contents are left out.
        bool autoSizeBundles = false;
        /// Bundles get events of their own kind.
        bool autoDetectBundles = false;
        /// Events up to here reached the target in an earlier send.
        std::optional<PVNCopyPosition> resumeAfter;
        /// What has no events, as if it were not there; a start that it holds is refused.
        PVNSourceRoot::Withholding withholding;
    };

    static Result<void> stream(PVNStream& stream, const Request& request);
    /// Where an event lies in the walk's order, for resuming after it.
    static std::optional<PVNCopyPosition> positionOf(const Value& event);
};

} // namespace portavo
