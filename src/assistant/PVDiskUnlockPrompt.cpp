#include "assistant/PVDiskUnlockPrompt.h"

#include "assistant/PVPasswordPanel.h"
#include "platform/base/queues/Semaphore.h"
#include "platform/base/text/Localization.h"
#include "service/client/PVSystemScanner_Client.h"
#include "service/client/systems/PVSystem_Client_DLDiskBased.h"
#include "utils/PVLogging.h"

#include <QApplication>
#include <QWidget>

namespace portavo {
namespace {

/// How long the daemon may take to report a volume unlocked whose password it has accepted.
constexpr Seconds unlockReportLimit = 60s;

/// The window that is active, or else the first one shown.
QWidget* assistantWindow() {
    if (QWidget* active = QApplication::activeWindow())
        return active;
    for (QWidget* window : QApplication::topLevelWidgets())
        if (window->isVisible() && window->isWindow())
            return window;
    return nullptr;
}

/// The password goes to the daemon, which holds the volume's key slots: first to be checked,
/// then to unlock. The person types again after a wrong one.
class PasswordUnlockPrompt final : public PVDiskUnlockPrompt {
public:
    bool unlock(const PVPrimaryIdentifier& identifier, QRect) override {
        const auto scanner = PVSystemScanner_Client::sharedScannerClient();
        const auto volume = std::dynamic_pointer_cast<PVSystem_Client_DLDiskBased>(
            scanner->findSystemByIdentifier(identifier));
        if (!volume) {
            PVLogging::info("PVDiskUnlockPrompt: No locked volume {} to unlock", identifier);
            return false;
        }
        if (!volume->isPasswordLocked())
            return true;
        const auto panel = PVPasswordPanel::create(&assistantWindow);
        if (!panel)
            return false;

        const std::string name = volume->displayName();
        std::string prompt = localized("DISK_UNLOCK_PROMPT", name);
        for (;;) {
            const PVPasswordPanel::Answer answer = panel->requestPassword(prompt);
            if (answer.status != PVPasswordPanel::success)
                return false;
            if (volume->validateFDEPassword(answer.password))
                return unlockWith(*scanner, volume, answer.password);
            PVLogging::info("PVDiskUnlockPrompt: The password typed does not unlock {}",
                            identifier);
            prompt = localized("DISK_UNLOCK_PROMPT_WRONG_PASSWORD", name);
        }
    }

private:
    static bool unlockWith(PVSystemScanner_Client& scanner,
                           const std::shared_ptr<PVSystem_Client_DLDiskBased>& volume,
                           const std::string& password) {
        const Event unlocked;
        const Observation watch = volume->observeProperty("isPasswordLocked", [&volume, unlocked] {
            if (!volume->isPasswordLocked())
                unlocked.set();
        });
        scanner.mountWithPassword(*volume, password);
        return !volume->isPasswordLocked() || unlocked.waitFor(unlockReportLimit);
    }
};

/// The platform has no window of its own for the password of a volume: the assistant's prompt
/// stands in for it.
class PromptUnlockWindow final : public VolumeUnlockWindow {
public:
    bool unlockVolume(std::string_view volume, const Frame& over) override {
        const QRect frame(static_cast<int>(over.x), static_cast<int>(over.y),
                          static_cast<int>(over.width), static_cast<int>(over.height));
        return PVDiskUnlockPrompt::shared()->unlock(PVPrimaryIdentifier(std::string(volume)),
                                                    frame);
    }
};

} // namespace

std::shared_ptr<PVDiskUnlockPrompt> PVDiskUnlockPrompt::createDefault() {
    return std::make_shared<PasswordUnlockPrompt>();
}

void PVDiskUnlockPrompt::standInForTheUnlockWindow() {
    VolumeUnlockWindow::replace(std::make_shared<PromptUnlockWindow>());
}

} // namespace portavo
