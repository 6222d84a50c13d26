#include "networking/actions/source/PVNSourceQueries.h"

#include "networking/actions/PVNPathInfoAction.h"
#include "platform/files/File.h"
#include "platform/packages/Bundle.h"
#include "utils/PVLegacyBundleInfo.h"
#include "utils/PVPathSizer.h"

#include <algorithm>
#include <array>
#include <set>

namespace portavo {
namespace {

/// What belongs to the operating system rather than to the person, at the top of a system.
constexpr std::array<std::string_view, 6> systemPaths = {"/System", "/bin", "/sbin",
                                                         "/usr",    "/dev", "/private/var/vm"};

std::string_view legacyTypeOf(files::Type type) {
    switch (type) {
    case files::Type::Folder:
        return "KTFileTypeDirectory";
    case files::Type::File:
        return "KTFileTypeRegular";
    case files::Type::Link:
        return "KTFileTypeSymbolicLink";
    case files::Type::Socket:
        return "KTFileTypeSocket";
    case files::Type::Device:
        return "KTFileTypeCharacterSpecial";
    default:
        return "KTFileTypeUnknown";
    }
}

std::string_view resourceTypeOf(files::Type type) {
    switch (type) {
    case files::Type::Folder:
        return KTURLFileResourceTypeDirectory;
    case files::Type::File:
        return KTURLFileResourceTypeRegular;
    case files::Type::Link:
        return KTURLFileResourceTypeSymbolicLink;
    case files::Type::Socket:
        return KTURLFileResourceTypeSocket;
    case files::Type::Pipe:
        return KTURLFileResourceTypeNamedPipe;
    case files::Type::Device:
        return KTURLFileResourceTypeCharacterSpecial;
    default:
        return KTURLFileResourceTypeUnknown;
    }
}

std::string childOf(const std::string& folder, const std::string& name) {
    return (folder.ends_with('/') ? folder : folder + "/") + name;
}

bool isSystemPath(const std::string& path) {
    const Path spelt(path);
    return std::ranges::any_of(
        systemPaths, [&](std::string_view system) { return spelt.isSameAs(Path(system)); });
}

std::uint32_t crc32Of(std::string_view bytes, std::uint32_t crc) {
    static const auto table = [] {
        std::array<std::uint32_t, 256> entries{};
        for (std::uint32_t index = 0; index < 256; ++index) {
            std::uint32_t value = index;
            for (int bit = 0; bit < 8; ++bit)
                value = value & 1 ? 0xEDB88320U ^ (value >> 1) : value >> 1;
            entries[index] = value;
        }
        return entries;
    }();
    crc = ~crc;
    for (const char byte : bytes)
        crc = table[(crc ^ static_cast<unsigned char>(byte)) & 0xff] ^ (crc >> 8);
    return ~crc;
}

} // namespace

std::optional<Path> PVNSourceQueries::servedPathOf(const PVNSourceRoot::Withholding& withholding,
                                                   const std::string& path) const {
    Path local = m_root.pathOf(Path(path));
    if (withholding.covers(local))
        return std::nullopt;
    return local;
}

std::optional<Value> PVNSourceQueries::answer(std::string_view operation,
                                              const std::vector<std::string>& paths,
                                              const std::vector<std::string>& omitPaths) const {
    const std::string first = paths.empty() ? std::string("/") : paths.front();
    if (operation == "usedSize" || operation == "freeSize") {
        const auto space = files::space(m_root.root());
        if (!space)
            return Value();
        return Value(operation == "freeSize" ? space->available : space->total - space->available);
    }
    if (operation == "sizeForAbsolutePath")
        return Value(treeSize({first}));
    if (operation == "sizeForPaths")
        return Value(treeSize(paths));
    if (operation == "systemPaths")
        return Value::arrayOf(systemPaths);
    if (operation == "childrenAtPath" || operation == "childrenAtPathExcluding" ||
        operation == "childrenAtPathExcludingExpanding")
        return Value::arrayOf(children(first, omitPaths, false, operation != "childrenAtPath"));
    if (operation == "directoriesAtPath")
        return Value::arrayOf(children(first, omitPaths, true, false));
    if (operation == "itemAttributesAtPaths")
        return Value(itemAttributes(paths));
    if (operation == "bundleInformationAtPaths")
        return Value(bundles(paths, true));
    if (operation == "incompatibleAppsInfoForPaths")
        return Value(bundles(paths, false));
    if (operation == "itemCRCsAtPaths")
        return Value(crcs(paths));
    return std::nullopt;
}

std::vector<std::string> PVNSourceQueries::children(const std::string& path,
                                                    const std::vector<std::string>& omitPaths,
                                                    bool onlyFolders,
                                                    bool excludingSystemPaths) const {
    const auto withholding = m_root.withholding();
    const auto served = servedPathOf(withholding, path);
    if (!served)
        return {};
    const Path& folder = *served;
    const auto names = files::list(folder);
    if (!names)
        return {};
    // Only the folder around the withheld one lists it.
    bool holdsWithheld = false;
    if (withholding.folder) {
        const auto resolved = files::resolveLinks(folder);
        holdsWithheld = resolved && withholding.folder->parent().isSameAs(*resolved);
    }
    std::set<Path> omitted;
    for (const std::string& omit : omitPaths)
        omitted.insert(Path(omit).withoutTrailingSlash());
    std::vector<std::string> children;
    for (const std::string& name : *names) {
        std::string child = childOf(path, name);
        if (omitted.contains(Path(child)) || (excludingSystemPaths && isSystemPath(child)) ||
            (holdsWithheld && withholding.covers(folder / name)))
            continue;
        if (onlyFolders) {
            const auto status = files::status(folder / name);
            if (!status || !status->isFolder())
                continue;
        }
        children.push_back(std::move(child));
    }
    return children;
}

Dictionary PVNSourceQueries::itemAttributes(const std::vector<std::string>& paths) const {
    const auto withholding = m_root.withholding();
    Dictionary answer;
    for (const std::string& path : paths) {
        const auto served = servedPathOf(withholding, path);
        if (!served)
            continue;
        const auto status = files::status(*served);
        if (!status)
            continue;
        answer.insert_or_assign(path,
                                Dictionary{{"KTFileType", legacyTypeOf(status->type)},
                                           {"KTFileSize", status->size},
                                           {"KTFileSystemFileNumber", status->identity.inode},
                                           {"KTFileSystemNumber", status->identity.device},
                                           {"KTFileDeviceIdentifier", status->identity.device},
                                           {"KTFileReferenceCount", status->linkCount},
                                           {"KTFilePosixPermissions", status->mode},
                                           {"KTFileOwnerAccountID", status->owner.user},
                                           {"KTFileGroupOwnerAccountID", status->owner.group},
                                           {"KTFileModificationDate", status->modified.date()}});
    }
    return answer;
}

std::uint64_t PVNSourceQueries::treeSize(const std::vector<std::string>& paths) const {
    const auto withholding = m_root.withholding();
    PVPathSizer sizer;
    std::uint64_t total = 0;
    for (const std::string& path : paths)
        if (const auto served = servedPathOf(withholding, path))
            total += sizer.directorySizeAndCount(*served).size;
    return total;
}

Dictionary PVNSourceQueries::crcs(const std::vector<std::string>& paths) const {
    const auto withholding = m_root.withholding();
    Dictionary answer;
    std::string buffer(std::size_t{1} << 20, '\0');
    for (const std::string& path : paths) {
        const auto served = servedPathOf(withholding, path);
        if (!served)
            continue;
        auto file = files::File::openForReading(*served);
        if (!file)
            continue;
        std::uint32_t crc = 0;
        bool isWhole = true;
        while (true) {
            const auto read = file->read(buffer);
            if (!read) {
                isWhole = false;
                break;
            }
            if (*read == 0)
                break;
            crc = crc32Of(std::string_view(buffer.data(), *read), crc);
        }
        if (isWhole)
            answer.insert_or_assign(path, Value(crc));
    }
    return answer;
}

Dictionary PVNSourceQueries::bundles(const std::vector<std::string>& paths, bool legacy) const {
    const auto withholding = m_root.withholding();
    Dictionary answer;
    for (const std::string& path : paths) {
        const auto served = servedPathOf(withholding, path);
        if (!served)
            continue;
        const auto bundle = packages::Bundle::open(*served);
        if (!bundle)
            continue;
        const Dictionary info = bundle->info().toDictionary();
        answer.insert_or_assign(path, legacy ? PV_currentBundleInfoToLegacyBundleInfo(info) : info);
    }
    return answer;
}

Dictionary PVNSourceQueries::pathInfo(const std::vector<std::string>& paths,
                                      const std::vector<std::string>& keys) const {
    const auto withholding = m_root.withholding();
    const std::set<std::string> wanted(keys.begin(), keys.end());
    Dictionary answer;
    for (const std::string& path : paths) {
        const auto served = servedPathOf(withholding, path);
        if (!served)
            continue;
        const auto status = files::status(*served);
        if (!status)
            continue;
        Dictionary values{{KTURLFileResourceTypeKey, resourceTypeOf(status->type)}};
        const auto wants = [&](std::string_view key) { return wanted.contains(std::string(key)); };
        if (wants(KTURLTotalFileSizeKey))
            put(values, KTURLTotalFileSizeKey, status->size);
        if (wants(KTURLContentModificationDateKey))
            put(values, KTURLContentModificationDateKey, status->modified.date());
        if (wants(KTURLLinkCountKey))
            put(values, KTURLLinkCountKey, status->linkCount);
        if (wants(KTURLVolumeIdentifierKey))
            put(values, KTURLVolumeIdentifierKey, status->identity.device);
        if (wants(KFURLInodeNumberKey))
            put(values, KFURLInodeNumberKey, status->identity.inode);
        Path spelt(path);
        if (status->isFolder())
            spelt = spelt.asFolder();
        answer.insert_or_assign(Url::fromPath(spelt).string(), std::move(values));
    }
    return answer;
}

Dictionary PVNSourceQueries::bundleInfo(const std::vector<std::string>& paths) const {
    return bundles(paths, false);
}

} // namespace portavo
