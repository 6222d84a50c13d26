// A location that a PC's agent names a file by. Whatever it says, the path it resolves to stays in
// the folder of a user's home or of the shared files, and never climbs.
#include "windows/PVWindowsDralPathMapper.h"

#include <cstdlib>

using namespace portavo;

namespace {

void checkInside(const std::optional<Path>& path, bool relative) {
    if (!path)
        return;
    for (const std::string& component : path->components())
        if (component == ".." || component.find('\0') != std::string::npos)
            std::abort();
    if (!relative && !path->isAtOrBelow(Path("/Users/")))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view location(reinterpret_cast<const char*>(data), size);
    PVWindowsDralPathMapper mapper;
    mapper.mapShortnameToShortname("Anna", "anna");
    mapper.mapShortnameToBasePath("Ben", Path("/Users/ben_2/"));
    checkInside(mapper.pathForXMURLString(location), false);
    checkInside(mapper.pathForDomainOfXMURLString(location), false);
    checkInside(mapper.userRelativePathForXMURLString(location), true);
    std::string disk;
    (void)mapper.isOtherDiskXMURLString(location, &disk);
    (void)mapper.userShortnameForXMURLString(location);
    return 0;
}
