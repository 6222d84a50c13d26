#pragma once

#include "copy/PVCopyEngine.h"
#include "copy/PVCopyEngineDelegate.h"
#include "copy/PVCopyEngineNopCopier.h"
#include "support/SampleComputers.h"
#include "support/Testing.h"

namespace portavo::test {

/// Writes down what a copy engine tells it.
struct RecordingDelegate : PVCopyEngineDelegate {
    void copyFailedToCopyFile(const Path& file, bool shouldReportError) override;
    void copierStarted(PVCopyEngineCopier& copier) override;
    void copierSuceeded(PVCopyEngineCopier& copier) override;
    bool answersCopierFailed() const override { return handlesFailures; }
    void copierFailed(PVCopyEngineCopier& copier, const std::optional<Error>& error) override;
    bool copyEngineShouldContinueByFastChecking(bool) override { return allowsContinuing; }
    void transferRateChanged(double rate) override { rates.push_back(rate); }
    void estimatedTimeRemainingChanged(double seconds) override { estimates.push_back(seconds); }

    bool handlesFailures = true;
    std::atomic<bool> allowsContinuing = true;
    std::vector<std::string> calls;
    std::optional<Error> lastError;
    std::vector<double> rates;
    std::vector<double> estimates;
};

/// A copy engine from the old sample computer straight onto the new one.
class CopyFixture : public testing::Test {
protected:
    CopyFixture();
    ~CopyFixture() override;

    static Path old(const Path& path) { return SampleComputers::oldRoot() / path; }

    /// It repeats a copy that is on record, so that a test can run it again.
    static std::shared_ptr<PVCopyEngineNopCopier> copier(const Path& source,
                                                         const Path& destination);
    /// The code of the copier's error; 0 if it succeeded, and -1 if it failed without one.
    std::int64_t run(const PVCopyEngine::Copier& copier);

    /// 501 becomes 502, 502 becomes 503, and the group 30 becomes 31.
    void translateIDs();
    /// Puts a file system of its own at a new folder, until the test ends.
    void mountMemoryDisk(const Path& folder, const std::string& options = {});
    /// A way to act at a chosen moment of a copy.
    static Observation whenLogged(std::string text, std::function<void()> action);

    SampleComputers m_computers;
    std::shared_ptr<RecordingDelegate> m_delegate = std::make_shared<RecordingDelegate>();
    std::shared_ptr<PVCopyEngine> m_engine;

private:
    std::vector<HostPath> m_mounts;
};

} // namespace portavo::test
