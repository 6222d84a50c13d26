/*
 * Runs single copiers through a copy engine between the two sample computers and records what the
 * engine reports. The delegate turns the callbacks into lines of text in the order of their
 * arrival, and run() turns the outcome into a number, using the error the delegate kept. The
 * destructor clears what a test leaves behind in the shared engine and in the mount table.
 */
#include "copy/CopyFixture.h"

#include "accounts/PVUIDGIDTranslator.h"
#include "engine/PVMigrateEngine.h"
#include "engine/manager/PVManager.h"
#include "platform/files/Anchor.h"

#include <sys/mount.h>

namespace portavo::test {

void RecordingDelegate::copyFailedToCopyFile(const Path& file, bool shouldReportError) {
    calls.push_back(fmt::format("{} {}", shouldReportError ? "report" : "lost", file));
}

void RecordingDelegate::copierStarted(PVCopyEngineCopier& copier) {
    calls.push_back(fmt::format("started {}", copier.relativeSourcePath()));
}

void RecordingDelegate::copierSuceeded(PVCopyEngineCopier& copier) {
    calls.push_back(fmt::format("succeeded {}", copier.relativeSourcePath()));
}

void RecordingDelegate::copierFailed(PVCopyEngineCopier& copier,
                                     const std::optional<Error>& error) {
    calls.push_back(fmt::format("failed {}", copier.relativeSourcePath()));
    lastError = error;
}

CopyFixture::CopyFixture()
    : m_engine(std::make_shared<PVCopyEngine>(m_computers.oldSystem(), m_computers.newSystem())) {
    m_engine->setDelegate(m_delegate);
    // Copies land directly at their destination unless a test turns the sandbox on.
    m_engine->setUseSandbox(false);
}

CopyFixture::~CopyFixture() {
    // The copies recorded what they completed in the daemon's engine, which the next test shares.
    PVManager::sharedManager().engine()->returnToIdleForTesting();
    // A detaching unmount takes the file system out of the tree even while something in it is
    // still open.
    for (const HostPath& mount : m_mounts)
        umount2(mount.bytes.c_str(), MNT_DETACH);
}

std::shared_ptr<PVCopyEngineNopCopier> CopyFixture::copier(const Path& source,
                                                           const Path& destination) {
    auto copier = std::make_shared<PVCopyEngineNopCopier>();
    copier->setRelativeSourcePath(source);
    copier->setRelativeDestinationPath(destination);
    copier->setRepeatCopyIfCompleted(true);
    return copier;
}

std::int64_t CopyFixture::run(const PVCopyEngine::Copier& copier) {
    // Cleared first, or a failure without an error would return the code of an earlier run instead
    // of -1.
    m_delegate->lastError.reset();
    if (m_engine->runWithCopier(copier))
        return 0;
    return m_delegate->lastError ? m_delegate->lastError->code() : -1;
}

void CopyFixture::translateIDs() {
    auto translator = std::make_shared<PVUIDGIDTranslator>();
    translator->setExistingUIDs({0, 501});
    translator->setExistingGIDs({0, 20});
    translator->setOverwriteUsernames({});
    // A file of 501:30 arrives as 502:31, for example, while root stays root.
    translator->setUidTranslationTable({{0, 0}, {501, 502}, {502, 503}});
    translator->setGidTranslationTable({{30, 31}});
    m_engine->setUidGidTranslator(translator);
}

void CopyFixture::mountMemoryDisk(const Path& folder, const std::string& options) {
    must(files::createFolders(folder));
    const HostPath place = must(files::hostPath(folder));
    if (mount("none", place.bytes.c_str(), "tmpfs", 0, options.c_str()) != 0)
        throw std::system_error(errno, std::generic_category(), "mount");
    // Noted only once the mount has succeeded, so the destructor unmounts nothing else.
    m_mounts.push_back(place);
}

Observation CopyFixture::whenLogged(std::string text, std::function<void()> action) {
    // Copies the text and the action, since the observer is called after this function has
    // returned. The action runs for each line that contains the text.
    return Log::observe([=](LogLevel, const std::string& line) {
        if (line.contains(text))
            action();
    });
}

} // namespace portavo::test
