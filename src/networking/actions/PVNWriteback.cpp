#include "networking/actions/PVNWriteback.h"

#include <fcntl.h>

namespace portavo {

void startWritebackOf(int file, std::uint64_t before, std::uint64_t after) {
    if (before / bytesBetweenWritebacks != after / bytesBetweenWritebacks)
        // The whole file: the ranges of a file that is fetched in parts come in any order.
        (void)::sync_file_range(file, 0, 0, SYNC_FILE_RANGE_WRITE);
}

} // namespace portavo
