#include "copy/PVArchiver.h"
#include "copy/PVSystemArchiver.h"

#include "paths/PVPaths.h"
#include "platform/base/Digest.h"
#include "platform/base/text/Text.h"
#include "platform/base/values/PropertyList.h"
#include "platform/files/Anchor.h"
#include "platform/files/Files.h"
#include "platform/packages/Receipt.h"
#include "platform/system/processes/Environment.h"
#include "sources/PVSystem_Daemon.h"
#include "utils/PVLogging.h"
#include "utils/PVSizeFormatter.h"
#include "utils/access/PVSystem_FileManagerProtocol.h"

#include <algorithm>
#include <cerrno>

namespace portavo {
namespace {

constexpr char informationFolderName[] = ".PreviousSystemInformation/";
constexpr char templateReceiptName[] = "PreviousTemplateVersion.plist";
constexpr char logArchiveName[] = "PreviousSystemLogs.cpgz";
constexpr char reapedPathsName[] = "PreviousSystemFiles.plist";
constexpr char temporaryFolderTemplate[] = "OSArchiveLogsXXXXXXXX";

/// Which logs of the earlier system are kept: the files at the top of a folder, all of them or
/// those whose names begin with one of the prefixes, into a folder of the archive.
struct LogSource {
    const char* path;
    std::vector<std::string_view> prefixes;
    const char* archiveName;
};

const std::vector<LogSource>& logSources() {
    static const std::vector<LogSource> sources = {
        {"private/var/log/", {"*"}, "var/"},
        {"Library/Logs/", {"Portavo.log", "PortavoNet.log"}, "Library/"},
    };
    return sources;
}

Error archiverError(PVSystemArchiverError code, std::string message = {}) {
    return Error(PVSystemArchiverErrorDomain, code, std::move(message));
}

/// The folder named by the template, its X's replaced so that nothing else has its name.
Result<Path> createUniqueFolder(const Path& parent, std::string_view nameTemplate) {
    const std::string stem(nameTemplate.substr(0, nameTemplate.find('X')));
    const std::size_t randomLength = nameTemplate.size() - stem.size();
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string suffix = text::toHex(randomBytes(randomLength)).substr(0, randomLength);
        Path folder = (parent / Path(stem + suffix)).asFolder();
        const Result<void> created = files::createFolder(folder, 0700);
        if (created)
            return folder;
        if (!created.error().isPosix(EEXIST))
            return fail(created.error());
    }
    return fail(Error::posix(EEXIST, fmt::format("create a folder in {}", parent)));
}

/// Whether every folder between `top` and the item below it is a real folder, so that removing
/// the item cannot reach past a link into anything else.
bool liesWithin(const Path& top, const Path& relative) {
    Path folder = top.asFolder();
    const std::vector<std::string> components = relative.components();
    for (std::size_t index = 0; index + 1 < components.size(); ++index) {
        folder = (folder / Path(components[index])).asFolder();
        const Result<files::Status> status = files::status(folder);
        if (!status || !status->isFolder())
            return false;
    }
    return true;
}

std::uint64_t freeSpace(const Path& root) {
    const Result<files::Space> space = files::space(root);
    return space ? space->available : 0;
}

} // namespace

Result<void> PVSystemArchiver::reapPreviousSystemOnDataVolume(const Path& mountPoint,
                                                              PVPaths& pather,
                                                              const ReaperProgress& progress) {
    try {
        const Path root = mountPoint.asFolder();
        const auto system = PVSystem_Daemon::create(root);
        const auto access = system ? system->fileSystem() : nullptr;
        const Path slash = access ? access->slash().value_or(root).asFolder() : root;
        const Path preserved = (slash / Path(PVSystemArchiverPreviousSystemPath)).clamped();
        // Only a real folder: through a link, the reaper paths would be those of whatever the
        // link leads to, the volume's own system among them.
        const Result<files::Status> status = files::status(preserved.withoutTrailingSlash());
        if (!status || !status->isFolder())
            return fail(archiverError(PVSystemArchiverError::NoPreviousSystem));

        archiveLogsFromArchivedSystem(preserved, root);
        const std::uint64_t before = freeSpace(root);
        const PathSet reaperPaths = pather.coalescedReaperPaths();
        std::uint64_t handled = 0;
        for (const Path& path : reaperPaths) {
            const Path relative = path.clamped();
            const Path item = preserved / relative;
            if (!liesWithin(preserved, relative)) {
                PVLogging::warning("System Reaper: Couldn't remove path {}: {}", item,
                                   Error::posix(ELOOP, "a link lies on the way"));
            } else if (files::isPresent(item)) {
                if (const Result<void> removed = files::remove(item); !removed)
                    PVLogging::warning("System Reaper: Couldn't remove path {}: {}", item,
                                       removed.error());
            }
            ++handled;
            if (progress)
                progress(handled);
        }
        saveReaperPaths(root, std::set<Path>(reaperPaths.begin(), reaperPaths.end()));

        const std::uint64_t after = freeSpace(root);
        const std::uint64_t gain = after > before ? after - before : 0;
        const auto bytes = [](std::uint64_t count) {
            return PVSizeFormatter::byteCountText(static_cast<std::int64_t>(count));
        };
        PVLogging::info("System Reaper: free space before: {}", bytes(before));
        PVLogging::info("System Reaper: free space after : {}", bytes(after));
        PVLogging::info("System Reaper: free space diff  : {}", bytes(gain));
        return {};
    } catch (const std::exception& failure) {
        PVLogging::error("PV encountered issues enumerating the filesystem: {}", failure.what());
        return fail(archiverError(PVSystemArchiverError::ReapingFailed, failure.what())
                        .with("LocalizedFailureReason", std::string(failure.what())));
    }
}

void PVSystemArchiver::archiveLogsFromArchivedSystem(const Path& archivedSystem,
                                                     const Path& target) {
    const Path information = (target.asFolder() / Path(informationFolderName)).clamped();
    if (const Result<void> created = files::createFolders(information); !created) {
        PVLogging::warning("Could not archive logs; creating archive directory at {} failed ({})",
                           information, created.error());
        return;
    }
    const Path receiptCopy = information / Path(templateReceiptName);
    (void)files::removeIfPresent(receiptCopy);
    (void)files::copy(archivedSystem.asFolder() / packages::dataTemplateReceiptPath(), receiptCopy);

    const Path archive = information / Path(logArchiveName);
    if (const Result<void> removed = files::removeIfPresent(archive); !removed) {
        PVLogging::warning("Could not archive logs; deleting existing archive at {} failed ({})",
                           archive, removed.error());
        return;
    }
    const Result<Path> temporary = createUniqueFolder(target.asFolder(), temporaryFolderTemplate);
    if (!temporary) {
        PVLogging::warning("Could not archive logs; creating temp dir at {} ",
                           target.asFolder() / Path(temporaryFolderTemplate));
        return;
    }
    // What the tools that the archive writer might run take for their temporary folder.
    const std::string formerTemporaryFolder = environment::get("TMPDIR").value_or("");
    const auto tidyUp = [&] {
        environment::set("TMPDIR", formerTemporaryFolder);
        (void)files::remove(*temporary);
    };
    const Result<HostPath> hostTemporary = files::hostPath(*temporary);
    if (!hostTemporary) {
        tidyUp();
        PVLogging::warning("Could not archive logs; Unable to establish TMPDIR");
        return;
    }
    environment::set("TMPDIR", hostTemporary->bytes);

    for (const LogSource& logs : logSources()) {
        const Path source = archivedSystem.asFolder() / Path(logs.path);
        const Path into = *temporary / Path(logs.archiveName);
        if (const Result<void> created = files::createFolder(into); !created) {
            PVLogging::warning("Could not archive log item {}; Unable to create subdir ({})", into,
                               created.error());
            continue;
        }
        for (const std::string& name : files::list(source).value_or(std::vector<std::string>())) {
            const Path file = source / Path(name);
            if (files::isFolder(file))
                continue;
            const bool taken = std::ranges::any_of(logs.prefixes, [&](std::string_view prefix) {
                return prefix == "*" || name.starts_with(prefix);
            });
            if (!taken)
                continue;
            if (const Result<void> copied = files::copy(file, into / Path(name)); !copied)
                PVLogging::warning("Could not copy log {}; ({})", file, copied.error());
        }
    }

    PVLogging::info("System Reaper: Archiving previous system logs to {}", archive);
    const Path archiveFolder = archive.parent();
    if (!files::exists(archiveFolder)) {
        if (const Result<void> created =
                files::createFolders(archiveFolder, 0755, files::Owner{0, 0});
            !created) {
            PVLogging::warning("Could not create directory {}; ({})", archiveFolder,
                               created.error());
            tidyUp();
            return;
        }
    }
    if (PVArchiver(*temporary, archive).archive())
        (void)files::setMode(archive, 0644);
    tidyUp();
}

void PVSystemArchiver::saveReaperPaths(const Path& root, const std::set<Path>& paths) {
    const Path information = (root.asFolder() / Path(informationFolderName)).clamped();
    const Path list = information / Path(reapedPathsName);
    const Result<void> saved = [&]() -> Result<void> {
        if (const Result<void> created = files::createFolders(information); !created) {
            PVLogging::warning("Couldn't create archive folder for previous system files: ({})",
                               created.error());
            return created;
        }
        if (const Result<void> removed = files::removeIfPresent(list); !removed) {
            PVLogging::warning("Couldn't remove previous system files: ({})", removed.error());
            return removed;
        }
        std::vector<std::string> strings;
        strings.reserve(paths.size());
        for (const Path& path : paths)
            strings.push_back(path.string());
        std::ranges::sort(strings);
        if (strings.empty())
            return {};
        return plist::write(list, Value::arrayOf(strings));
    }();
    if (!saved)
        PVLogging::warning("(!) Couldn't create PreviousSystemFiles.plist");
}

} // namespace portavo
