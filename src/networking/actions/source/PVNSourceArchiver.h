#pragma once

#include "networking/actions/PVNCopyPosition.h"
#include "platform/base/Result.h"
#include "platform/files/Path.h"

#include <optional>
#include <set>
#include <string>

namespace portavo {

class PVNStream;

/// The source's end of a copy: walks one item, file or tree, and streams its entries and their
/// contents to the target without waiting for it between files. It only reads, and never follows
/// a link. For one thread.
class PVNSourceArchiver {
public:
    struct Request {
        /// The item on this computer.
        Path item;
        /// Relative to the item; a folder's end in "/".
        std::set<std::string> excludedPaths;
        /// Items up to here reached the target in an earlier send.
        std::optional<PVNCopyPosition> resumeAfter;
    };

    /// Ends with the answer. A missing item is no failure: the target then makes nothing.
    static Result<void> stream(PVNStream& stream, const Request& request);
};

} // namespace portavo
