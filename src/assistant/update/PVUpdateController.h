#pragma once

#include "assistant/PVPaneFactory.h"
#include "assistant/PVPaneProtocol.h"
#include "platform/base/queues/Observable.h"
#include "platform/system/updates/SoftwareUpdate.h"

#include <QLabel>
#include <QPointer>
#include <QProgressBar>

#include <memory>
#include <mutex>

class QWidget;

namespace portavo {

class PVWelcomeController;

inline constexpr std::string_view PVInlineUpdateErrorDomain = "PVInlineUpdateErrorDomain";
enum class PVInlineUpdateErrorCode { NoMinorUpdateFound = 0, InstallFailed = 1 };

/// Pane 8: the minor update that the source's newer system asks for, installed in the
/// foreground before the migration. The host's resume markers are written before the install, so
/// that the assistant comes back after the restart; a failure undoes them, says why and goes back
/// to the choice of source. Main queue, but for the update service's callbacks, which come on
/// any thread and go to the main queue before they touch anything.
class PVUpdateController final : public PVPaneProtocol,
                                 public SoftwareUpdate::Delegate,
                                 public std::enable_shared_from_this<PVUpdateController> {
public:
    static std::shared_ptr<PVUpdateController>
    create(std::weak_ptr<PVWelcomeController> parentController);
    ~PVUpdateController() override;

    QWidget* view() override { return m_view; }
    void viewWillAppear() override;
    void viewDidAppear() override;
    void exitingThisPane() override;

    // SoftwareUpdate::Delegate
    void
    installDidBeginForUpdates(const std::vector<SoftwareUpdate::Product>& updates,
                              std::shared_ptr<SoftwareUpdate::InstallProgress> progress) override;
    void installDidFinishSuccessfullyForUpdates(
        const std::vector<SoftwareUpdate::Product>& updates) override;
    void installDidFinishWithError(const std::optional<Error>& error,
                                   const std::vector<SoftwareUpdate::Product>& updates) override;

    void presentFailureAlertForError(const Error& error);

    bool progressIsIndeterminate() const { return m_progressIsIndeterminate; }
    const std::string& progressMessage() const { return m_progressMessage; }
    QProgressBar* progressBar() const { return m_progressBar; }
    QLabel* progressTitle() const { return m_progressTitle; }

private:
    explicit PVUpdateController(std::weak_ptr<PVWelcomeController> parentController);
    void awakeFromLayout();
    /// Runs off the main queue, once the update controller exists.
    void findAndInstall();
    void prepareForInstall();
    void unprepareForInstall();
    void setProgressMessage(std::string message);
    /// Later, on the main queue, while the pane lives.
    void onMain(std::function<void(PVUpdateController&)> work);
    std::shared_ptr<SoftwareUpdate::Controller> suController() const;

    std::weak_ptr<PVWelcomeController> m_parentController;
    QPointer<QWidget> m_view;
    QPointer<QProgressBar> m_progressBar;
    QPointer<QLabel> m_progressTitle;
    QPointer<QLabel> m_progressDetail;
    QPointer<QLabel> m_imageView;
    bool m_progressIsIndeterminate = true;
    std::string m_progressMessage;

    mutable std::mutex m_lock;
    std::shared_ptr<SoftwareUpdate::Controller> m_suController;
    /// Ended before the pane goes; touched on the main queue only.
    std::shared_ptr<SoftwareUpdate::InstallProgress> m_installProgress;
    Observation m_fractionObservation;
    Observation m_descriptionObservation;
};

} // namespace portavo
