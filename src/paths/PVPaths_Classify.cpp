#include "copy/PVPathEnumerationProtocol.h"
#include "engine/manager/PVManager.h"
#include "paths/PVPathGroups.h"
#include "paths/PVPaths.h"
#include "paths/walk/PVPathsBundleScanner.h"
#include "paths/walk/PVPathsWalk.h"
#include "platform/base/queues/Timer.h"
#include "platform/base/queues/Weakly.h"
#include "platform/files/Files.h"
#include "service/protocol/PVRequestEnums.h"
#include "sources/PVSystem_Daemon.h"
#include "utils/PVLogging.h"
#include "utils/access/PVSystem_FileManagerProtocol.h"

namespace portavo {

Result<void> PVPaths::ensureFilesystemIsClassified() {
    if (isFilesystemClassified())
        return {};
    return m_classifierQueue.sync([this] { return doFilesystemClassification(); });
}

void PVPaths::ensureFilesystemIsClassifiedAsync(std::function<void()> completion,
                                                std::function<void(const Error&)> failure) {
    // Held strongly, since someone is waiting for one of the two answers.
    m_classifierQueue.async([this, self = shared_from_this(), completion = std::move(completion),
                             failure = std::move(failure)] {
        Result<void> outcome;
        try {
            outcome = doFilesystemClassification();
        } catch (const std::exception& exception) {
            PVLogging::error("Failed to classify the file system: {}", exception.what());
            outcome = fail(pathsError(PVPathsError::WalkFailed));
        }
        if (outcome && m_cancel)
            outcome = fail(pathsError(PVPathsError::Canceled));

        if (outcome && completion)
            Queue::main().async(completion);
        else if (!outcome && failure)
            Queue::main().async([failure, error = outcome.error()] { failure(error); });
    });
}

bool PVPaths::isFilesystemClassified() const {
    return m_classification.get().top != nullptr;
}

Result<void> PVPaths::doFilesystemClassification() {
    if (isFilesystemClassified())
        return {};
    if (m_cancel)
        return fail(m_walkFailure.value_or(pathsError(PVPathsError::Canceled)));

    auto outcome = enumerateFilesystem();
    if (!outcome) {
        m_walkFailure = outcome.error();
        m_cancel = true;
    }
    return outcome;
}

Result<void> PVPaths::enumerateFilesystem() {
    const auto startTime = Clock::now();
    if (m_migrationType == PVRequestType::Traditional)
        ensureUserHomesAreProcessed();
    examineComparisonSystem();
    TRY(prefetchLists());

    const auto source = system();
    const PathSet& skipped = m_listedPaths->skippedPaths();
    const auto enumerator =
        source ? source->filesystemEnumeratorSkippingPaths({skipped.begin(), skipped.end()})
               : nullptr;
    if (!enumerator)
        return fail(pathsError(PVPathsError::SourceUnavailable));

    const Timer preliminarySizes =
        Timer::repeating(Queue::global(), 1s, weakly(this, [this] {
                             PVPathGroups::updatePreliminaryGroupSizeDelegates(
                                 m_preliminaryPathGroupSizeDelegates.get(), *this);
                         }));
    const bool isSlow = !enumerator->supportsFastEnumeration() ||
                        PVManager::sharedManager().forceSlowEnumeration.get();
    PVPathsWalk walk(*this, *enumerator, *m_preliminaryClassifier,
                     isSlow ? PVPathsWalk::UserFolders::SizeWhole
                            : PVPathsWalk::UserFolders::Enter);
    auto top = TRY(walk.run());

    // An enumerator passes over what it cannot read, so one whose source has gone just ends early.
    if (!isSourceReadable())
        return fail(pathsError(PVPathsError::SourceUnavailable));

    m_classification.set({std::move(top), Clock::since(startTime)});
    Queue::main().async(weakly(this, [this] { logPathingReport(); }));
    return {};
}

void PVPaths::examineComparisonSystem() {
    const auto comparison = comparisonSystem();
    if (!comparison)
        return;

    const auto fileSystem = comparison->fileSystem();
    const auto slash = fileSystem ? fileSystem->slash() : std::nullopt;
    if (slash && !exemplarTemplate()) {
        if (Path dataTemplate = *slash / "System/Library/Templates/Data/";
            files::exists(dataTemplate))
            m_exemplarTemplate.set(std::move(dataTemplate));
    }
    if (const auto root = comparison->path()) {
        const auto scanner = std::make_shared<PVPathsBundleScanner>(*this, *root);
        m_bundleScanner.set(scanner);
        scanner->scanApplications();
    }
}

Result<void> PVPaths::prefetchLists() {
    // Without its receipts, the source's system files would pass for user data.
    if (!classifyReceiptsIfNeeded())
        return fail(pathsError(PVPathsError::SourceUnavailable));

    PVLogging::info("Prefetched data on {} system files", systemFilesFromReceipts()->size());
    PVLogging::info("Detected {} out-of-band update files",
                    outOfBandUpdateFilesFromReceipts()->size());
    PVLogging::info("Detected {} incompatible software paths", allIncompatiblePaths().size());
    PVLogging::info("Found {} Firmlinked paths", allFirmlinkPaths().size());
    m_listedPaths = std::make_unique<PVListedPaths>(*this);
    return {};
}

bool PVPaths::isSourceReadable() const {
    const auto source = system();
    const auto fileSystem = source && source->valid() ? source->fileSystem() : nullptr;
    const auto root = fileSystem ? fileSystem->userContentRoot() : std::nullopt;
    return root && (source->isNetworkSystem() || files::list(*root));
}

void PVPaths::logPathingReport() {
    for (const Value& line : pathingReport(ReportForm::TextLines))
        PVLogging::info("Pathing Report: {}", line.asString());
}

bool PVPaths::isCurrentPathABundle(const Path& path, PVPathEnumerationProtocol& enumerator) const {
    const bool isBundleOnSource = enumerator.isCurrentPathABundle();

    if (const auto dataTemplate = exemplarTemplate()) {
        const Path exemplar = *dataTemplate / path;
        if (!files::exists(exemplar))
            return isBundleOnSource;
        const bool isBundleInTemplate = packages::pathIsBundle(exemplar);
        if (isBundleInTemplate != isBundleOnSource)
            PVLogging::info(
                "Template Exemplar and instantiated version disagree on Bundle-ness at {}.", path);
        return isBundleInTemplate;
    }

    if (isBundleOnSource &&
        (path == "/Applications/Utilities/" || allFirmlinkPaths().contains(path))) {
        PVLogging::info("Overriding Bundle-ness on \"never bundle\" path at {}.", path);
        return false;
    }
    return isBundleOnSource;
}

bool PVPaths::shouldContainOnlyUserData(const Path& folder) const {
    return !holdsPathAtOrBelow(allIncompatiblePaths(), folder) &&
           !holdsPathAtOrBelow(*allSystemFiles(), folder) &&
           !holdsPathAtOrBelow(allConfMigratorClaimedPaths(), folder);
}

} // namespace portavo
