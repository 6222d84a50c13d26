/*
 * Answers a peer's questions about files on this computer: sizes, listings, attributes, checksums
 * and bundle information. The peer's paths are mapped into the root first. For single items find()
 * then looks the item up and drops it if it is withheld, while listings and tree sizes open or
 * walk the folders themselves and make that check on the way. A path that cannot be answered is
 * left out or adds nothing, and the other paths are still answered. The root is the only member,
 * so calls need no order.
 */
#include "networking/actions/source/PVNSourceQueries.h"

#include "networking/actions/PVNPathInfoAction.h"
#include "platform/files/Resolve.h"
#include "platform/files/Walker.h"
#include "platform/packages/Bundle.h"
#include "utils/PVLegacyBundleInfo.h"
#include "utils/PVPathSizer.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <set>

namespace portavo {
namespace {

/// What belongs to the operating system rather than to the person, at the top of a system.
constexpr std::array<std::string_view, 6> systemPaths = {"/System", "/bin", "/sbin",
                                                         "/usr",    "/dev", "/private/var/vm"};

// Pipes have no case here and come out as unknown, while resourceTypeOf() has a name for them.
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

// Keeps the peer's spelling of the folder and adds a slash only where it lacks one: "/" and
// "Users" give "/Users", "/Users/" and "Shared" give "/Users/Shared".
std::string childOf(const std::string& folder, const std::string& name) {
    return (folder.ends_with('/') ? folder : folder + "/") + name;
}

// Compares whole paths, not beginnings: "/usr" is a system path, "/usr/local" is not.
bool isSystemPath(const std::string& path) {
    const Path spelt(path);
    return std::ranges::any_of(
        systemPaths, [&](std::string_view system) { return spelt.isSameAs(Path(system)); });
}

// Reflected CRC-32 that can be carried from block to block: pass 0 for the first block and the
// previous result for each later one. The inversion at the end of one call is undone by the one at
// the start of the next, so the blocks give the same value as all bytes at once. With no bytes the
// value comes back unchanged, so an empty file has the CRC 0.
std::uint32_t crc32Of(std::string_view bytes, std::uint32_t crc) {
    // Built on the first call; the language makes this initialisation happen once even when
    // several threads arrive together.
    static const auto table = [] {
        std::array<std::uint32_t, 256> entries{};
        for (std::uint32_t index = 0; index < 256; ++index) {
            std::uint32_t value = index;
            // Eight single-bit steps are worked out ahead for each byte value, so that the loop
            // over the data needs one lookup per byte.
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

// Maps the path into the root, follows links if asked, and then looks at the item through its
// opened folder. A missing, unreadable or withheld item gives the same empty result, so callers
// cannot tell these apart and simply skip the path.
std::optional<PVNSourceQueries::Found>
PVNSourceQueries::find(const PVNSourceRoot::Withholding& withholding, const std::string& path,
                       bool followingLink) const {
    Path local = m_root.pathOf(Path(path)).withoutTrailingSlash();
    if (followingLink) {
        const auto resolved = files::resolveLinks(local);
        if (!resolved)
            return std::nullopt;
        local = resolved->withoutTrailingSlash();
    }
    // The status is taken by name inside the folder opened here, and crcs() later opens the file
    // through the same folder. The path is therefore not walked again between the two.
    auto place = files::locate(local, files::Intent::Read);
    if (!place)
        return std::nullopt;
    const auto status = files::statusAt(place->folder.get(), place->name);
    // A link that came after its links were resolved is not followed.
    if (!status || (followingLink && status->isLink()) ||
        withholding.holds(place->folder.get(), *status))
        return std::nullopt;
    return Found{std::move(*place), *status, std::move(local)};
}

// An empty optional means that the operation is unknown. A known one whose answer cannot be had,
// such as the space of a volume that cannot be read, gives an empty Value instead; callers must
// keep the two apart.
std::optional<Value> PVNSourceQueries::answer(std::string_view operation,
                                              const std::vector<std::string>& paths,
                                              const std::vector<std::string>& omitPaths) const {
    // Operations on a single path use the first one and ignore the rest; without any path they
    // mean the root. "sizeForPaths" takes the list as it is, so an empty list gives 0.
    const std::string first = paths.empty() ? std::string("/") : paths.front();
    if (operation == "usedSize" || operation == "freeSize") {
        const auto space = files::space(m_root.root());
        if (!space)
            return Value();
        // Used is whatever is not available: with a total of 500 and 200 available the answer is
        // 300.
        return Value(operation == "freeSize" ? space->available : space->total - space->available);
    }
    if (operation == "sizeForAbsolutePath")
        return Value(treeSize({first}));
    if (operation == "sizeForPaths")
        return Value(treeSize(paths));
    if (operation == "systemPaths")
        return Value::arrayOf(systemPaths);
    // The two excluding operations are answered alike: both also leave out the system paths. The
    // omitted paths count for all three.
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

// Lists one level of a folder, as full paths in the peer's spelling. A folder that is missing,
// unreadable or withheld gives an empty list, the same as an empty folder.
std::vector<std::string> PVNSourceQueries::children(const std::string& path,
                                                    const std::vector<std::string>& omitPaths,
                                                    bool onlyFolders,
                                                    bool excludingSystemPaths) const {
    const auto withholding = m_root.withholding();
    const auto folder = files::openFolder(m_root.pathOf(Path(path)), files::Intent::Read);
    if (!folder || withholding.holdsFolder(folder->get()))
        return {};
    auto entries = files::entriesOf(folder->get());
    if (!entries)
        return {};
    // Sorting by name makes the answer independent of the order in which the file system returns
    // entries.
    std::ranges::sort(*entries, {}, &files::FolderEntry::name);
    // Only the folder around the withheld one lists it.
    const auto status = files::statusAt(folder->get(), "");
    const bool isAroundWithheld = status && withholding.isAroundWithheld(*status);
    // Omitted paths are compared in the peer's spelling, before any mapping into the root, because
    // the children are spelt that way too. Without its slash, an omitted "/Users/Shared/" matches
    // the child "/Users/Shared".
    std::set<Path> omitted;
    for (const std::string& omit : omitPaths)
        omitted.insert(Path(omit).withoutTrailingSlash());
    std::vector<std::string> children;
    for (const files::FolderEntry& entry : *entries) {
        std::string child = childOf(path, entry.name);
        if (omitted.contains(Path(child)) || (excludingSystemPaths && isSystemPath(child)))
            continue;
        // The status costs a call for each entry, so it is taken only when folders are asked for
        // or the withheld folder may be among the entries. An entry whose status cannot be read is
        // dropped from a list of folders but stays in a plain one.
        if (onlyFolders || isAroundWithheld) {
            const auto found = files::statusAt(folder->get(), entry.name);
            if ((found && withholding.isWithheldFolder(*found)) ||
                (onlyFolders && (!found || !found->isFolder())))
                continue;
        }
        children.push_back(std::move(child));
    }
    return children;
}

// A link is described itself, not what it leads to. Answers are keyed by the path as asked, so a
// path given twice has one entry.
Dictionary PVNSourceQueries::itemAttributes(const std::vector<std::string>& paths) const {
    const auto withholding = m_root.withholding();
    Dictionary answer;
    for (const std::string& path : paths) {
        const auto found = find(withholding, path, false);
        if (!found)
            continue;
        const files::Status* status = &found->status;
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

// Adds up the files below all paths with one sizer for the whole call. Folders add nothing
// themselves, and entries that cannot be read are passed over, so a missing path counts as 0.
std::uint64_t PVNSourceQueries::treeSize(const std::vector<std::string>& paths) const {
    const auto withholding = m_root.withholding();
    PVPathSizer sizer;
    std::uint64_t total = 0;
    for (const std::string& path : paths) {
        // As the sizer measures a tree, without the withheld folder: a look at each folder, and
        // at each file with several links, and nothing for the others.
        files::Walker walker(m_root.pathOf(Path(path)));
        while (const files::Walker::Entry* entry = walker.next()) {
            if (entry->error)
                continue;
            // Ends the walk of this path only; the loop goes on with the next one. Withheld items
            // further down are handled below, where just the folder's contents or the one file are
            // left out.
            if (entry->depth == 0 && withholding.holds(walker.folderDescriptor(), entry->status))
                break;
            if (entry->visit == files::Walker::Visit::EnterFolder &&
                withholding.isWithheldFolder(entry->status))
                walker.skipContents();
            else if (entry->visit == files::Walker::Visit::Item &&
                     !withholding.isWithheldFile(entry->status))
                total += sizer.fileSize(entry->status);
        }
    }
    return total;
}

// Links are followed here, and only regular files get an entry. One buffer of 1 MiB serves all
// paths, so memory use does not grow with the size of the files.
Dictionary PVNSourceQueries::crcs(const std::vector<std::string>& paths) const {
    const auto withholding = m_root.withholding();
    Dictionary answer;
    std::string buffer(std::size_t{1} << 20, '\0');
    for (const std::string& path : paths) {
        const auto found = find(withholding, path, true);
        if (!found || !found->status.isFile())
            continue;
        const auto file = files::openAt(found->place.folder.get(), found->place.name);
        if (!file)
            continue;
        // What was judged is what is read.
        const auto opened = files::statusAt(file->get(), "");
        if (!opened || opened->identity != found->status.identity)
            continue;
        std::uint32_t crc = 0;
        bool isWhole = true;
        while (true) {
            const ssize_t read = ::read(file->get(), buffer.data(), buffer.size());
            // An interrupted read has delivered nothing, so it is repeated and does not count as a
            // failure.
            if (read < 0 && errno == EINTR)
                continue;
            if (read < 0) {
                isWhole = false;
                break;
            }
            if (read == 0)
                break;
            crc = crc32Of(std::string_view(buffer.data(), static_cast<std::size_t>(read)), crc);
        }
        // After a read error the value covers only part of the file, so the path gets no entry
        // rather than a wrong checksum.
        if (isWhole)
            answer.insert_or_assign(path, Value(crc));
    }
    return answer;
}

// Shared by the legacy operation, the one for incompatible apps and bundleInfo(); the flag only
// picks the form of each answer. Folders that do not open as a bundle have no entry.
Dictionary PVNSourceQueries::bundles(const std::vector<std::string>& paths, bool legacy) const {
    const auto withholding = m_root.withholding();
    Dictionary answer;
    for (const std::string& path : paths) {
        const auto found = find(withholding, path, true);
        if (!found || !found->status.isFolder())
            continue;
        const auto bundle = PVNSourceRoot::openBundle(found->path, withholding);
        // The bundle is read by its path: it is answered only if that still leads where it did.
        const auto after = files::statusFollowingLink(found->path);
        // The second status has to be taken after the bundle was opened. If the path led to
        // another folder by then, the identities differ and nothing is answered.
        if (!bundle || !after || after->identity != found->status.identity)
            continue;
        const Dictionary info = bundle->info().toDictionary();
        answer.insert_or_assign(path, legacy ? PV_currentBundleInfoToLegacyBundleInfo(info) : info);
    }
    return answer;
}

// The keys choose what is added to the resource type; keys not known here are ignored. Links are
// described themselves.
Dictionary PVNSourceQueries::pathInfo(const std::vector<std::string>& paths,
                                      const std::vector<std::string>& keys) const {
    const auto withholding = m_root.withholding();
    const std::set<std::string> wanted(keys.begin(), keys.end());
    Dictionary answer;
    for (const std::string& path : paths) {
        const auto found = find(withholding, path, false);
        if (!found)
            continue;
        const files::Status* status = &found->status;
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
