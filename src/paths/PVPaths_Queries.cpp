#include "paths/PVPaths.h"
#include "paths/PVPathsAppDownloadScanner.h"
#include "paths/walk/PVPathsDirectoryClassifier.h"
#include "sources/PVSystem_Daemon.h"
#include "utils/PVPathSizer.h"

namespace portavo {

namespace {

constexpr std::string_view swapFolder = "/private/var/vm/";

PathSet setOf(const std::vector<Path>& paths) {
    return {paths.begin(), paths.end()};
}

} // namespace

PVPaths::Classification PVPaths::classification() {
    return ensureFilesystemIsClassified() ? m_classification.get() : Classification();
}

Seconds PVPaths::classificationElapsedTime() {
    return classification().elapsedTime;
}

PathSet PVPaths::coalescedUserPathsIn(PVPathCategory category) {
    const auto top = classification().top;
    return top ? setOf(top->paths(category)) : PathSet();
}

std::uint64_t PVPaths::totalSizeOfPathsIn(PVPathCategory category) {
    const auto top = classification().top;
    return top ? top->amountOf(category).size : 0;
}

std::uint64_t PVPaths::totalCountOfPathsIn(PVPathCategory category) {
    const auto top = classification().top;
    return top ? top->amountOf(category).count : 0;
}

PathSet PVPaths::coalescedSystemPaths() {
    return coalescedUserPathsIn(PVPathCategory::System);
}

std::uint64_t PVPaths::totalSizeOfSystemPaths() {
    return totalSizeOfPathsIn(PVPathCategory::System);
}

std::uint64_t PVPaths::totalCountOfSystemPaths() {
    return totalCountOfPathsIn(PVPathCategory::System);
}

PathSet PVPaths::coalescedPrinterPaths() {
    return coalescedUserPathsIn(PVPathCategory::Printers);
}

std::uint64_t PVPaths::totalSizeOfPrinterPaths() {
    return totalSizeOfPathsIn(PVPathCategory::Printers);
}

std::uint64_t PVPaths::totalCountOfPrinterPaths() {
    return totalCountOfPathsIn(PVPathCategory::Printers);
}

std::uint64_t PVPaths::totalSizeOfIncompatibleAppPaths() {
    return totalSizeOfPathsIn(PVPathCategory::IncompatibleApps);
}

std::uint64_t PVPaths::totalCountOfIncompatibleAppPaths() {
    return totalCountOfPathsIn(PVPathCategory::IncompatibleApps);
}

std::uint64_t PVPaths::totalCountOfAllPaths() {
    const auto top = classification().top;
    return top ? top->totalFiles() : 0;
}

PathSet PVPaths::allBundlesToSkip() {
    const auto top = classification().top;
    return top ? setOf(top->skippedBundles()) : PathSet();
}

PathSet PVPaths::coalescedReaperPaths() {
    PathSet paths = coalescedSystemPaths();
    PathSet kept = allConfMigratorKeepPaths();
    addAll(kept, preservePathsFromMigrationData());

    PathSet excluded;
    for (const Path& path : paths) {
        if (isPathContainedInPathList(path, kept))
            excluded.insert(path);
    }
    for (const Path& path : doNotSearchPathsFromMigrationData()) {
        if (systemFilesFromMigrationData().contains(path))
            paths.insert(path);
    }
    removeAll(paths, excluded);
    paths.insert(swapFolder);
    return paths;
}

std::uint64_t PVPaths::totalSizeOfReaperPaths() {
    std::uint64_t size = totalSizeOfSystemPaths();
    const auto comparison = comparisonSystem();
    if (const auto root = comparison ? comparison->path() : std::nullopt)
        size += PVPathSizer().directorySizeAndCount(*root / swapFolder).size;
    return size;
}

void PVPaths::setAppDownloadScanner(std::shared_ptr<PVPathsAppDownloadScanner> scanner) {
    m_appDownloadScanner.set(std::move(scanner));
}

std::optional<PathSet> PVPaths::systemAppDownloadBundles() {
    (void)ensureFilesystemIsClassified();
    const auto scanner = m_appDownloadScanner.get();
    return scanner ? std::optional(scanner->systemAppDownloadBundles()) : std::nullopt;
}

std::optional<PathSet> PVPaths::appDownloadBundlesInUserHome(const Path& home) {
    (void)ensureFilesystemIsClassified();
    const auto scanner = m_appDownloadScanner.get();
    return scanner ? scanner->userAppDownloadBundles(home) : std::nullopt;
}

} // namespace portavo
