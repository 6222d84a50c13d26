#include "networking/actions/PVNWriteback.h"

#include <fcntl.h>

namespace portavo {

void startWritebackIfDue(int file, std::uint64_t before, std::uint64_t after) {
    // The whole file: the ranges of a file that is fetched in parts come in any order.
    if (before / bytesBetweenWritebacks != after / bytesBetweenWritebacks)
        (void)::sync_file_range(file, 0, 0, SYNC_FILE_RANGE_WRITE);
}

} // namespace portavo
