#include "utils/access/PVSystem_FileManager_DralOS.h"

#include "platform/base/Digest.h"
#include "platform/base/values/Value.h"

namespace portavo {

std::optional<std::string> PVSystem_FileManager_DralOS::productVersion() {
    return versionEntry("ProductVersion");
}

std::optional<std::string> PVSystem_FileManager_DralOS::buildVersion() {
    return versionEntry("ProductBuildVersion");
}

std::optional<std::string> PVSystem_FileManager_DralOS::versionEntry(std::string_view key) {
    return Value(readDictionary(systemVersionFile))[key].asString();
}

bool PVSystem_FileManager_DralOS::matchesFileInDataTemplateWithPath(
    const Path& localPath, const Path& relativeTemplatePath) {
    auto status = files::status(localPath);
    if (!status || !status->isFile())
        return false;
    auto pristine = makeAvailable(Path(dataTemplateFolder) / relativeTemplatePath.clamped());
    if (!pristine)
        return false;
    auto checksum = sha256OfFile(localPath);
    auto pristineChecksum = sha256OfFile(*pristine);
    return checksum && pristineChecksum && *checksum == *pristineChecksum;
}

} // namespace portavo
