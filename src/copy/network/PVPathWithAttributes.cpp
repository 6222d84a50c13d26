#include "copy/network/PVPathWithAttributes.h"

#include <algorithm>

namespace portavo {

std::vector<PVPathWithAttributes>
PVPathWithAttributes::sortedPaths(const std::vector<std::string>& paths,
                                  const Dictionary& attributes) {
    std::vector<PVPathWithAttributes> entries;
    entries.reserve(paths.size());
    for (const std::string& path : paths)
        entries.emplace_back(path, lookUp(attributes, path).dictionary());
    std::stable_partition(entries.begin(), entries.end(),
                          [](const PVPathWithAttributes& entry) { return entry.isDirectory(); });
    const auto firstFile = std::find_if_not(entries.begin(), entries.end(),
                                            [](const auto& entry) { return entry.isDirectory(); });
    std::stable_sort(entries.begin(), firstFile, [](const auto& left, const auto& right) {
        return left.pathname() < right.pathname();
    });
    return entries;
}

bool PVPathWithAttributes::isDirectory() const {
    return lookUp(m_attributes, "KTFileType").asString() == "KTFileTypeDirectory";
}

bool PVPathWithAttributes::isRegularFile() const {
    const auto type = lookUp(m_attributes, "KTFileType").asString();
    return type == "KTFileTypeRegular" || type == "KTFileTypeSymbolicLink";
}

std::uint64_t PVPathWithAttributes::fileSize() const {
    return lookUp(m_attributes, "KTFileSize").asUnsigned().value_or(0);
}

std::optional<std::uint64_t> PVPathWithAttributes::deviceID() const {
    return lookUp(m_attributes, "KTFileSystemNumber").asUnsigned();
}

} // namespace portavo
