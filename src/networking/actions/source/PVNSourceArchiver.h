#pragma once

#include "networking/actions/PVNCopyPosition.h"
#include "networking/actions/PVNSourceRoot.h"
#include "platform/base/Result.h"
#include "platform/files/Files.h"
#include "platform/files/Path.h"

#include <cstdint>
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
        /// The target fetches the data of large files in ranges (PVNFileRangeAction): their
        /// entries come without it.
        bool ranges = false;
        /// Left out as if it were not there; an item that it holds is refused.
        PVNSourceRoot::Withholding withholding;
    };

    /// Ends with the answer. A missing item is no failure: the target then makes nothing. A
    /// withheld item is refused.
    static Result<void> stream(PVNStream& stream, const Request& request);

    struct RangeRequest {
        /// The item of the copy on this computer.
        Path item;
        /// The file, relative to the item as its entry named it; empty for the item itself.
        std::string path;
        std::uint64_t offset = 0;
        std::uint64_t length = 0;
        /// A file that it holds is refused.
        PVNSourceRoot::Withholding withholding;
    };
    /// Sends the bytes of a range of a file of the copy, as the copy sends a file's data: with
    /// zeros where the file has become shorter. A path that leaves the item or passes through a
    /// link, or that is no file or is withheld, is refused: the target is told so.
    static Result<void> streamRange(PVNStream& stream, const RangeRequest& request);
};

} // namespace portavo
