#include "steps/PVIncompatibleAppFolderData.h"

#include "platform/base/text/Localization.h"
#include "platform/base/values/PropertyList.h"
#include "platform/files/Files.h"
#include "platform/packages/Bundle.h"
#include "platform/system/Installation.h"
#include "steps/PVCollectIncompatibleApps.h"
#include "utils/PVLogging.h"

namespace portavo {

PVIncompatibleAppFolderData::PVIncompatibleAppFolderData(const Path& folder)
    : m_filePath(appFolderDataFilePathWithIncompatibleAppFolder(folder)) {
    if (auto contents = plist::read(m_filePath); contents && contents->is(Value::Kind::Array))
        m_appFolderData = contents->array();
}

Path PVIncompatibleAppFolderData::appFolderDataFilePathWithIncompatibleAppFolder(
    const Path& folder) {
    return folder.asFolder() / std::string(PVIncompatibleAppFolderDataFilename);
}

std::string PVIncompatibleAppFolderData::localizedStringForKey(std::string_view key) {
    const Path bundlePath{std::string(PVCollectIncompatibleApps::listBundlePath)};
    auto bundle = packages::Bundle::open(bundlePath);
    if (!bundle)
        bundle = packages::Bundle::open(installation::resource(bundlePath.name()).asFolder());
    const std::string table =
        fmt::format("en.lproj/{}.strings", PVCollectIncompatibleApps::defaultListName);
    const auto file = bundle ? bundle->resource(table) : std::nullopt;
    const auto strings = file ? StringTable::read(*file) : Result<StringTable>(StringTable());
    return strings ? strings->find(key).value_or("") : "";
}

bool PVIncompatibleAppFolderData::flushToDisk() const {
    if (!m_appFolderData)
        return true;
    if (auto written = plist::write(m_filePath, *m_appFolderData); !written) {
        PVLogging::error("Unable to write incompatible application list to {}", m_filePath);
        return false;
    }
    // Readable and replaceable by whoever looks after the folder later.
    std::ignore = files::setMode(m_filePath, 0666);
    return true;
}

bool PVIncompatibleAppFolderData::removeDataFile() const {
    if (auto removed = files::remove(m_filePath); !removed) {
        PVLogging::error("Failed to remove incompatible application list file: {}",
                         removed.error().description());
        return false;
    }
    return true;
}

} // namespace portavo
