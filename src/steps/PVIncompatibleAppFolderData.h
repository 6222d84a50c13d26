#pragma once

#include "platform/base/values/Value.h"
#include "platform/files/Path.h"

#include <optional>
#include <string>
#include <string_view>

namespace portavo {

inline constexpr std::string_view PVIncompatibleAppFolderDataFilename = "AppData.plist";

/// The description of the application groups whose items were moved into a folder, kept beside
/// them as "AppData.plist". One thread at a time.
class PVIncompatibleAppFolderData {
public:
    /// Reads the folder's file, if it has one.
    explicit PVIncompatibleAppFolderData(const Path& folder);

    static Path appFolderDataFilePathWithIncompatibleAppFolder(const Path& folder);
    /// From the list bundle's string table; empty for a key it lacks.
    static std::string localizedStringForKey(std::string_view key);

    const std::optional<Array>& appFolderData() const { return m_appFolderData; }
    void setAppFolderData(std::optional<Array> data) { m_appFolderData = std::move(data); }
    const Path& filePath() const { return m_filePath; }

    std::size_t itemCount() const { return m_appFolderData ? m_appFolderData->size() : 0; }
    /// True also when there is nothing to write.
    bool flushToDisk() const;
    bool removeDataFile() const;

private:
    std::optional<Array> m_appFolderData;
    Path m_filePath;
};

} // namespace portavo
