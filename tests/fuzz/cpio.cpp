// An archive that the system keeps and unpacks again. Whatever it holds, nothing may land outside
// the folder that it is unpacked into.
#include "Scratch.h"

#include "platform/files/CpioArchive.h"

#include <cstdlib>

using namespace portavo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::put("/in.cpio.gz", std::string_view(reinterpret_cast<const char*>(data), size));
    (void)files::cpio::extract(Path("/in.cpio.gz"), Path("/out/"));
    const auto names = fuzz::topNames();
    for (const std::string& name : names)
        if (name != "in.cpio.gz" && name != "out" && name != "private")
            std::abort();
    fuzz::clear(Path("/out/"));
    return 0;
}
