/*
 * Gives the preboot volume one lasting identifier and finds, by that name, the boot file and the
 * marker of migration mode. identifier() creates what is missing; isInMigrationMode() and
 * removeStartupFiles() only look up the stored one, so that asking never makes a new one.
 */
#include "platform/system/root/Preboot.h"

#include "platform/base/Uuid.h"
#include "platform/base/text/Text.h"
#include "platform/files/Files.h"
#include "platform/files/TemporarySibling.h"
#include "platform/system/root/SystemRoot.h"

#include <mutex>

namespace portavo::preboot {
namespace {

Path folderOf(const std::string& identifier) {
    return Path("/System/Volumes/Preboot/") / identifier;
}

Path identifierFile() {
    return platformStatePath("PrebootIdentifier");
}

std::optional<std::string> storedIdentifier() {
    // A file that cannot be read and one that holds no valid identifier both give none, and
    // provideIdentifier() then replaces it.
    std::string stored = text::trimmed(files::read(identifierFile()).value_or(""));
    return uuid::isValid(stored) ? std::optional(std::move(stored)) : std::nullopt;
}

Result<std::string> provideIdentifier() {
    std::optional<std::string> identifier = storedIdentifier();
    if (!identifier) {
        identifier = uuid::generate();
        // Stored before the folders are made: after a kill in between, the next call finds the
        // same identifier and makes the folders for it.
        TRY(files::write(identifierFile(), *identifier + "\n"));
    }
    TRY(files::createFolders(migrationModeMarker(*identifier).parent()));
    TRY(files::createFolders(bootFile(*identifier).parent()));
    return *identifier;
}

} // namespace

std::optional<std::string> identifier() {
    // Keeps two threads at first use from each generating an identifier.
    static std::mutex mutex;
    const std::lock_guard lock(mutex);
    const Result<std::string> provided = provideIdentifier();
    return provided ? std::optional(*provided) : std::nullopt;
}

Path migrationModeMarker(const std::string& identifier) {
    return folderOf(identifier) / "var/db/.com.quinvo.templatemigration";
}

Path bootFile(const std::string& identifier) {
    return folderOf(identifier) / "System/Library/Basework/com.quinvo.Boot.plist";
}

bool isInMigrationMode() {
    const std::optional<std::string> stored = storedIdentifier();
    return stored && files::isPresent(migrationModeMarker(*stored));
}

Result<void> removeStartupFiles() {
    const std::optional<std::string> stored = storedIdentifier();
    if (!stored)
        return {};
    // The marker goes last, so a failure at the boot file leaves the computer in migration mode.
    for (const Path& file : {bootFile(*stored), migrationModeMarker(*stored)}) {
        // A daemon killed while it wrote the file leaves the replacement beside it.
        files::TemporarySibling::removeLeftoversIn(file.parent());
        if (!files::isPresent(file))
            continue;
        TRY(files::remove(file));
        // Without this a power cut could bring the removed file back.
        TRY(files::syncFolder(file.parent()));
    }
    return {};
}

} // namespace portavo::preboot
