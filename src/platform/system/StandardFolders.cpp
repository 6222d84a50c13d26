#include "platform/system/StandardFolders.h"

namespace portavo::standardFolders {

std::string displayName(std::string_view folderName) {
    return std::string(folderName);
}

} // namespace portavo::standardFolders
