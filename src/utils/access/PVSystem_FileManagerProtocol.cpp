/*
 * Builds the short forms on the virtual pathToRemoteFile(), each asking for no more than the
 * Lookup it needs. A derived class therefore changes them all through that one method.
 */
#include "utils/access/PVSystem_FileManagerProtocol.h"

#include "platform/base/values/PropertyList.h"

namespace portavo {

Path PVSystem_FileManagerProtocol::localPath(const Path& path) {
    return pathToRemoteFile(path, Lookup::PathOnly).localPath;
}

bool PVSystem_FileManagerProtocol::exists(const Path& path) {
    return pathToRemoteFile(path, Lookup::Existence).exists;
}

std::optional<Path> PVSystem_FileManagerProtocol::makeAvailable(const Path& path) {
    PVRemoteFile file = pathToRemoteFile(path, Lookup::MakeAvailable);
    // The local path is filled in for a missing item too, so `exists` decides whether it is handed
    // out.
    return file.exists ? std::optional(std::move(file.localPath)) : std::nullopt;
}

std::optional<Dictionary> PVSystem_FileManagerProtocol::readDictionary(const Path& path) {
    auto file = makeAvailable(path);
    if (!file)
        return std::nullopt;
    // A parse error is dropped here and looks to the caller like a missing file.
    auto dictionary = plist::readDictionary(*file);
    return dictionary ? std::optional(std::move(*dictionary)) : std::nullopt;
}

} // namespace portavo
