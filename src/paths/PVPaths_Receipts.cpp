#include "paths/PVPaths.h"
#include "paths/PVPathsCache.h"
#include "paths/PVReceiptSorter.h"
#include "paths/settings/PVConfMigrator.h"
#include "platform/base/text/Text.h"
#include "platform/base/values/PropertyList.h"
#include "platform/packages/BundleVersion.h"
#include "platform/system/root/SystemVersion.h"
#include "service/protocol/PVRequestEnums.h"
#include "sources/PVSystem_Daemon.h"
#include "utils/PVLogging.h"
#include "utils/access/PVSystem_FileManagerProtocol.h"

#include <algorithm>

namespace portavo {

namespace {

constexpr PVPathsCache::Key<PVSortedReceipts> sortedReceiptsKey{"classifyReceipts"};
constexpr PVPathsCache::Key<PathSet> allSystemFilesKey{"allSystemFiles"};

/// An upgrade keeps what these hold, though the old system installed it.
std::optional<std::string_view> folderKeptByUpgrades(std::string_view relativePath) {
    for (std::string_view folder :
         {"Library/Desktop Pictures", "Library/Printers", "Library/Image Intake/Devices",
          "Library/Image Intake/Supports/INKORA", "usr/libexec/cups/backend/inkorafax"}) {
        if (relativePath.starts_with(folder))
            return folder;
    }
    return std::nullopt;
}

/// A network source fetches the folders here.
void makeReceiptsAvailable(PVSystem_FileManagerProtocol& fileSystem) {
    for (std::string_view folder :
         {packages::standardReceiptsFolder, packages::systemDataContentReceiptsFolder,
          packages::systemContentReceiptsFolder}) {
        if (const auto localPath = fileSystem.makeAvailable(folder))
            PVLogging::info("Finding system receipts at {}", localPath);
    }
}

std::string productVersionOf(const std::shared_ptr<PVSystem_Daemon>& system) {
    return system ? system->productVersion().value_or("") : "";
}

} // namespace

std::set<std::string> PVPaths::systemPrintersPKGIDs() {
    const auto identifiers =
        plist::read(PVConfMigrator::confMigratorDirectory() / "installedPrintersPkgs.plist")
            .value_or(Value())
            .strings();
    return {identifiers.begin(), identifiers.end()};
}

bool PVPaths::treatGlossarAsUserContent() const {
    if (const auto comparison = comparisonSystem()) {
        const auto fileSystem = comparison->fileSystem();
        const auto slash = fileSystem ? fileSystem->slash() : std::nullopt;
        if (slash && packages::isGlossarInstalled(*slash)) {
            PVLogging::info("Glossar Status: Already installed on target.");
            return false;
        }
    } else if (!isUpgradeOrSoftwareUpdate(m_migrationType)) {
        PVLogging::info("Glossar Status: No comparison (target) system during Migration. Assuming "
                        "Glossar content would be system content.");
        return false;
    }

    if (packages::compareVersions(productVersionOf(system()), "11.5") < 0) {
        PVLogging::info("Glossar Status: Source version is not migratable");
        return false;
    }
    PVLogging::info("Glossar Status: Source version can be migrated.");
    return true;
}

bool PVPaths::shouldPreserveOutOfBandUpdates() const {
    if (m_migrationType == PVRequestType::OSUpgrade) {
        PVLogging::info("Should preserve out-of-band content for Upgrade: NO");
        return false;
    }
    if (m_migrationType == PVRequestType::SoftwareUpdate) {
        PVLogging::info("Should preserve out-of-band content for Software Update: YES");
        return true;
    }

    const auto sourceMajor = text::leadingInteger(productVersionOf(system()));
    auto otherMajor = text::leadingInteger(productVersionOf(comparisonSystem()));
    if (otherMajor == 0)
        otherMajor = text::leadingInteger(SystemVersion::running().productVersion);
    const bool preserve = sourceMajor != 0 && sourceMajor == otherMajor;
    PVLogging::info("Should preserve out-of-band content ({} {} {}): {}", sourceMajor,
                    preserve ? "==" : "!=", otherMajor, preserve ? "YES" : "NO");
    return preserve;
}

bool PVPaths::classifyReceipts() const {
    sendProgressMessage("PV_PATH_PROGRESS_LOOKING_RECEIPTS");
    PVReceiptSorter sorter({.sourceVersion = productVersionOf(system()),
                            .printerPackages = systemPrintersPKGIDs(),
                            .treatGlossarAsUserContent = treatGlossarAsUserContent(),
                            .isSoftwareUpdate = m_migrationType == PVRequestType::SoftwareUpdate});

    const auto fileSystem = sourceFileSystem();
    if (fileSystem)
        makeReceiptsAvailable(*fileSystem);
    const auto root =
        fileSystem && fileSystem->slash() ? fileSystem->userContentRoot() : std::nullopt;
    if (!root) {
        PVLogging::error("Receipt failure: Filesystem is not active or has no root!");
        return false;
    }

    m_cache->setCacheData(
        std::make_shared<const PVSortedReceipts>(sorter.sort(packages::receiptsOnVolume(*root))),
        sortedReceiptsKey);
    sendProgressMessage(std::nullopt);
    return true;
}

bool PVPaths::classifyReceiptsIfNeeded() const {
    return m_cache->cacheDataForKey(sortedReceiptsKey) || classifyReceipts();
}

PVPaths::Receipts
PVPaths::receiptsOfKind(std::vector<packages::Receipt> PVSortedReceipts::* kind) const {
    if (!classifyReceiptsIfNeeded())
        return nullptr;
    const auto sorted = m_cache->cacheDataForKey(sortedReceiptsKey);
    return {sorted, &(*sorted.*kind)};
}

PVPaths::Receipts PVPaths::allSystemReceipts() const {
    return receiptsOfKind(&PVSortedReceipts::system);
}

PVPaths::Receipts PVPaths::outOfBandUpdateReceipts() const {
    return receiptsOfKind(&PVSortedReceipts::outOfBandUpdates);
}

PVPaths::Receipts PVPaths::allPrinterReceipts() const {
    return receiptsOfKind(&PVSortedReceipts::printers);
}

PVPaths::Receipts PVPaths::allNonSystemReceipts() const {
    return receiptsOfKind(&PVSortedReceipts::nonSystem);
}

PVPaths::ReceiptFiles
PVPaths::filesFromReceipts(const std::vector<packages::Receipt>& receipts) const {
    const bool isUpgrade = isUpgradeOrSoftwareUpdate(m_migrationType);
    ReceiptFiles files;
    for (std::size_t number = 0; const packages::Receipt& receipt : receipts) {
        sendProgressMessage("PV_PATH_PROGRESS_PROCESSING_RECEIPTS",
                            {std::to_string(++number), std::to_string(receipts.size())});
        const auto list = receipt.fileList();
        if (!list) {
            PVLogging::error("Unable to read the files of {}: {}", receipt.packageIdentifier,
                             list.error());
            files.isComplete = false;
            continue;
        }

        const Path prefix = Path("/") / receipt.installPrefixPath;
        for (const Path& listed : *list) {
            Path path = (prefix / listed).clamped();
            const auto relative = std::string_view(path.string()).substr(1);
            if (const auto folder = isUpgrade ? folderKeptByUpgrades(relative) : std::nullopt)
                PVLogging::info("Skipping path {} because it's in {}", relative, folder);
            else
                files.paths.insert(files.paths.end(), std::move(path));
        }
    }
    sendProgressMessage(std::nullopt);
    return files;
}

SharedPathSet PVPaths::cachedFilesFromReceipts(std::string_view keyName,
                                               Receipts (PVPaths::*receiptsToRead)() const,
                                               bool persistent) const {
    const PVPathsCache::Key<PathSet> key{keyName};
    if (auto cached = m_cache->cacheDataForKey(key))
        return cached;
    const Receipts receipts = (this->*receiptsToRead)();
    if (!receipts)
        return std::make_shared<const PathSet>();

    ReceiptFiles files = filesFromReceipts(*receipts);
    auto paths = std::make_shared<const PathSet>(std::move(files.paths));
    // A list with gaps would have later runs take system files for user data too.
    m_cache->setCacheData(paths, key, persistent && files.isComplete);
    m_cache->saveCaches();
    return paths;
}

SharedPathSet PVPaths::systemFilesFromReceipts() const {
    return cachedFilesFromReceipts(systemFilesFromReceiptsKey, &PVPaths::allSystemReceipts,
                                   m_initialSystem->systemType() != PVSystemType::NetworkSource);
}

SharedPathSet PVPaths::outOfBandUpdateFilesFromReceipts() const {
    return cachedFilesFromReceipts("outOfBandUpdateFilesFromReceipts",
                                   &PVPaths::outOfBandUpdateReceipts, false);
}

SharedPathSet PVPaths::printerFilesFromReceipts() const {
    return cachedFilesFromReceipts("printerFilesFromReceipts", &PVPaths::allPrinterReceipts, false);
}

SharedPathSet PVPaths::allSystemFiles() const {
    if (auto cached = m_cache->cacheDataForKey(allSystemFilesKey))
        return cached;
    const bool hasReceipts = classifyReceiptsIfNeeded();

    PathSet paths = *systemFilesFromReceipts();
    removeAll(paths, *outOfBandUpdateFilesFromReceipts());
    addAll(paths, systemFilesFromMigrationData());
    removeAll(paths, allConfMigratorUserPaths());
    removeAll(paths, relevantLegacyServerPaths());

    auto files = std::make_shared<const PathSet>(std::move(paths));
    if (hasReceipts)
        m_cache->setCacheData(files, allSystemFilesKey);
    return files;
}

} // namespace portavo
