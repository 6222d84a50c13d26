#include "accounts/records/PVDBAccess.h"

#include "accounts/records/PVRDDBAccess.h"
#include "platform/files/Files.h"
#include "utils/PVLogging.h"

namespace portavo {

std::shared_ptr<PVDBAccess> PVDBAccess::localDB() {
    return databaseTypeAtPath("/") == PVDatabaseType::LocalNode ? localRDDB() : nullptr;
}

std::shared_ptr<PVDBAccess> PVDBAccess::remoteDBWithPath(const Path& root) {
    return databaseTypeAtPath(root) == PVDatabaseType::LocalNode ? remoteDSDBWithPath(root)
                                                                 : nullptr;
}

std::shared_ptr<PVDBAccess> PVDBAccess::rawRDDBWithPath(const Path& nodeFolder) {
    return PVRDDBAccess::withPath(nodeFolder);
}

std::shared_ptr<PVDBAccess> PVDBAccess::localRDDB() {
    return std::make_shared<PVRDDBAccess>();
}

std::shared_ptr<PVDBAccess> PVDBAccess::remoteDSDBWithPath(const Path& root) {
    return rawRDDBWithPath(root / directory::nodeFolder);
}

PVDatabaseType PVDBAccess::databaseTypeAtPath(const Path& root) {
    const Path folder = (root / directory::nodeFolder).withoutTrailingSlash();
    if (files::exists(folder))
        return PVDatabaseType::LocalNode;
    PVLogging::error("No supported user database could be found at `{}'", folder);
    return PVDatabaseType::Unsupported;
}

std::string PVDBAccess::recordPath(std::string_view type, std::string_view name) {
    return fmt::format("/{}/{}", type, name);
}

bool PVDBAccess::removeValue(const Value&, std::string_view, std::string_view) {
    return false;
}

bool PVDBAccess::userIsASecureTokenHolder(std::string_view) {
    return false;
}

} // namespace portavo
