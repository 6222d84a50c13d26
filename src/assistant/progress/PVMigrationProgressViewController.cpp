/*
 * Drives the progress page of a migration: the computers, a status line, the bar, the figures and
 * the current link. initAsToAnotherDral first puts the view under shared ownership, then wires up
 * the client and the observations. Engine reports pass through onMain, so they reach the widgets
 * on the main queue and no longer after tearDown. m_preferNewProgress picks what moves the bar and
 * the time: engineProgressUpdate, or enginePercentDone with engineMinutesRemaining. Completion
 * fills the bar, waits for completionDelay and then tells the delegate.
 */
#include "assistant/progress/PVMigrationProgressViewController.h"

#include "assistant/PVAssistantIcons.h"
#include "assistant/PVAssistantText.h"
#include "assistant/progress/PVMainQueueOwned.h"
#include "assistant/source/PVSourceIcons.h"
#include "engine/progress/PVEngineProgressPhase.h"
#include "networking/PVNWirelessController.h"
#include "platform/base/queues/Queue.h"
#include "platform/base/queues/Weakly.h"
#include "platform/base/text/Localization.h"
#include "platform/system/FeatureFlags.h"
#include "service/client/PVProgress_Client.h"
#include "service/client/PVSystemClientMirror.h"
#include "service/client/systems/PVSystem_Client_BackloreBased.h"
#include "service/protocol/PVEngineProgressStatus.h"
#include "utils/PVLogging.h"
#include "utils/PVSizeFormatter.h"

#include <QGraphicsOpacityEffect>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QPropertyAnimation>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace portavo {
namespace {

constexpr int computerIconSize = 96;
constexpr std::string_view ellipsis = "…";

// Takes out each ellipsis so that a time text can stand inside a longer sentence: "5 minutes…"
// becomes "5 minutes". The character takes several bytes in UTF-8, so the whole sequence is erased
// at once. Every pass shortens the text, which ends the loop.
std::string withoutEllipsis(std::string text) {
    for (auto found = text.find(ellipsis); found != std::string::npos; found = text.find(ellipsis))
        text.erase(found, ellipsis.size());
    return text;
}

// The label has no parent until a layout adopts it. Its fixed size keeps the row from shifting
// when the picture is set later or is missing.
QLabel* iconLabel(int width, int height) {
    auto* label = new QLabel;
    label->setFixedSize(width, height);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

} // namespace

std::shared_ptr<PVMigrationProgressViewController>
PVMigrationProgressViewController::initAsToAnotherDral(
    bool toAnotherDral, std::optional<std::string> currentSystemName,
    std::optional<Icon> currentSystemDisplayIcon) {
    // Made in two steps because weak_from_this() is empty until a shared pointer holds the object,
    // and awakeFromLayout() hands it to the client. The special deleter is needed because the view
    // has widgets, which must be deleted on the main thread whoever lets go last.
    const auto view = mainQueueOwned(new PVMigrationProgressViewController(
        toAnotherDral, std::move(currentSystemName), std::move(currentSystemDisplayIcon)));
    view->awakeFromLayout();
    return view;
}

PVMigrationProgressViewController::PVMigrationProgressViewController(
    bool toAnotherDral, std::optional<std::string> currentSystemName,
    std::optional<Icon> currentSystemDisplayIcon)
    : PVViewController("PVMigrationProgressView"),
      m_toAnotherDral(toAnotherDral),
      m_currentSystemName(std::move(currentSystemName)),
      m_currentSystemDisplayIcon(std::move(currentSystemDisplayIcon)) {
    // Runs last because the target's label is filled from targetName(), which reads the direction
    // and the system name set above. Nothing in the layout needs shared ownership yet.
    buildLayout();
}

PVMigrationProgressViewController::~PVMigrationProgressViewController() {
    // An owner may have torn the view down already; otherwise the client and the observations are
    // let go here.
    if (!m_tornDown)
        tearDown();
}

void PVMigrationProgressViewController::buildLayout() {
    QWidget* root = view();
    auto* column = new QVBoxLayout(root);
    column->setContentsMargins(0, 8, 0, 0);
    column->setSpacing(10);

    // The computers: the source, the way across, and this computer.
    auto* computers = new QHBoxLayout;
    computers->setSpacing(24);
    // A widget and not a bare layout, so that icon and name can be hidden, shown and faded as one.
    m_sourceColumn = new QWidget;
    auto* sourceLayout = new QVBoxLayout(m_sourceColumn);
    sourceLayout->setContentsMargins(0, 0, 0, 0);
    m_sourceIconView = iconLabel(computerIconSize, computerIconSize);
    m_sourceNameField = plainLabel("");
    m_sourceNameField->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    m_sourceNameField->setFixedWidth(200);
    sourceLayout->addWidget(m_sourceIconView, 0, Qt::AlignHCenter);
    sourceLayout->addWidget(m_sourceNameField, 0, Qt::AlignHCenter);
    m_toArrowIconView = iconLabel(64, computerIconSize);

    auto* targetColumn = new QWidget;
    auto* targetLayout = new QVBoxLayout(targetColumn);
    targetLayout->setContentsMargins(0, 0, 0, 0);
    m_targetIconView = iconLabel(computerIconSize, computerIconSize);
    m_targetNameField = plainLabel(targetName());
    m_targetNameField->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    m_targetNameField->setFixedWidth(200);
    m_targetNameField->setAccessibleName(m_targetNameField->text());
    targetLayout->addWidget(m_targetIconView, 0, Qt::AlignHCenter);
    targetLayout->addWidget(m_targetNameField, 0, Qt::AlignHCenter);

    // The stretches at both ends keep the group centered, also when the source and the arrow are
    // hidden and this computer stands alone.
    computers->addStretch();
    computers->addWidget(m_sourceColumn, 0, Qt::AlignTop);
    computers->addWidget(m_toArrowIconView, 0, Qt::AlignTop);
    computers->addWidget(targetColumn, 0, Qt::AlignTop);
    computers->addStretch();
    column->addLayout(computers);
    column->addSpacing(6);

    m_progressField = plainLabel("");
    m_progressField->setAlignment(Qt::AlignLeft);
    column->addWidget(m_progressField);
    m_progressIndicator = new QProgressBar;
    m_progressIndicator->setTextVisible(false);
    m_progressIndicator->setAccessibleName(qtext(localized("PROGRESS_TITLE")));
    column->addWidget(m_progressIndicator);

    auto* figures = new QHBoxLayout;
    m_bytesRemainingField = plainLabel("");
    m_timeRemainingField = plainLabel("");
    m_timeRemainingField->setAlignment(Qt::AlignRight);
    // Equal stretch gives both figures half the width each, so a longer text in one does not push
    // the other about.
    figures->addWidget(m_bytesRemainingField, 1);
    figures->addWidget(m_timeRemainingField, 1);
    column->addLayout(figures);

    m_connectionRow = new QWidget;
    auto* connection = new QHBoxLayout(m_connectionRow);
    connection->setContentsMargins(0, 6, 0, 0);
    m_connectionIconView = iconLabel(20, 20);
    m_connectionField = plainLabel("");
    m_recommendationField = plainLabel("");
    // The color is taken from the label's own palette, so the quieter text follows the theme in
    // use when the layout is built.
    QPalette quieter = m_recommendationField->palette();
    quieter.setColor(QPalette::WindowText, quieter.color(QPalette::PlaceholderText));
    m_recommendationField->setPalette(quieter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(m_connectionField);
    texts->addWidget(m_recommendationField);
    connection->addWidget(m_connectionIconView, 0, Qt::AlignTop);
    connection->addLayout(texts, 1);
    column->addWidget(m_connectionRow);
    column->addStretch();
}

void PVMigrationProgressViewController::awakeFromLayout() {
    // Read once here, so one view keeps to a single style of progress for its whole life.
    m_preferNewProgress = featureFlags::isEnabled("Portavo", "NewProgress", true);
    // The first status line.
    if (m_toAnotherDral)
        setProgressString(localized("FILES_PREPARE_FINDING_SYS_DOCS"));
    // The client has to exist before the other direction's status line is chosen: without it
    // requestState() gives Unknown, and a run resumed after a restart would be announced as
    // starting instead of completing.
    m_progressClient = PVProgress_Client::create(weak_from_this());
    if (!m_toAnotherDral)
        setProgressString(localized(requestState() == PVRequestState::PostReboot
                                        ? "MIGRATION_COMPLETING"
                                        : "MIGRATION_STARTING"));
    // No percentage is known yet, so the bar runs to and fro until a report brings one.
    setBarDeterminate(std::nullopt);

    const auto client = m_progressClient;
    m_observations.push_back(client->changed.observe(weakly(this, [this](std::string_view what) {
        // Reduced to a bool before the work is queued: the string view may no longer point at live
        // text when the main queue gets to it.
        const bool source = what == PVProgress_Client::Property::sourceSystem;
        onMain([this, source] {
            // The client is tested again because the work runs later than the announcement. The
            // source is read at that point too, so the view takes the latest one.
            if (source && m_progressClient)
                setSourceSystem(m_progressClient->sourceSystem());
            recomputePeerToPeer();
            refreshDisplay();
        });
    })));
    for (const Observable<bool>* flag :
         {&client->hostingWirelessAP, &client->connectedToWirelessAP})
        m_observations.push_back(flag->observe(weakly(this, [this](bool) {
            onMain([this] {
                recomputePeerToPeer();
                refreshDisplay();
            });
        })));
    // The wireless network that this computer is on, which its controller may change on any
    // thread. Without a radio there is none, and no name is shown.
    m_observations.push_back(
        PVNWirelessController::sharedController().currentWirelessSSID().observeNow(
            weakly(this, [this](const std::string& ssid) {
                onMain([this, ssid] {
                    m_currentWirelessNetworkName = ssid;
                    recomputePeerToPeer();
                    refreshDisplay();
                });
            })));
    // A source that the client found before these observations came.
    setSourceSystem(client->sourceSystem());
    m_currentlyDisconnected = false;
    refreshDisplay();
}

void PVMigrationProgressViewController::onMain(std::function<void()> work) {
    // The work is queued even when the caller is already on the main thread, so callers can't
    // count on its effect when this returns. The torn-down test is made when the work runs, not
    // when it is queued, and so also drops work that was waiting when tearDown() came.
    Queue::main().async(weakly(this, [this, work = std::move(work)] {
        if (!m_tornDown)
            work();
    }));
}

void PVMigrationProgressViewController::installProgressViewInSuperview(QWidget* superview) {
    // This computer shows once the pane has appeared and chosen one computer or two; until then
    // it would stand where neither puts it.
    m_targetIconView->hide();
    installViewInSuperview(superview);
}

// One or two computers

void PVMigrationProgressViewController::switchToCorrectViewMode() {
    // The source alone decides: with one known both computers show, without one only this
    // computer.
    if (m_sourceSystem)
        transitionToDualComputerView();
    else
        switchToSingleComputerView();
}

void PVMigrationProgressViewController::transitionToDualComputerView() {
    // Remembered before the flag is set. The widgets are shown on every call, but the fade runs
    // only on the change from one computer to two; replacing one source by another does not blink.
    const bool already = m_dualComputerView;
    m_dualComputerView = true;
    m_targetIconView->show();
    m_sourceColumn->show();
    m_toArrowIconView->show();
    m_recommendationField->show();
    if (already)
        return;
    // The source and the way across fade in beside this computer.
    for (QWidget* appearing : std::initializer_list<QWidget*>{m_sourceColumn, m_toArrowIconView}) {
        // setGraphicsEffect() takes ownership of the effect and deletes the one before it.
        auto* fade = new QGraphicsOpacityEffect(appearing);
        fade->setOpacity(0.0);
        appearing->setGraphicsEffect(fade);
        auto* animation = new QPropertyAnimation(fade, "opacity", appearing);
        animation->setDuration(250);
        animation->setEasingCurve(QEasingCurve::InOutQuad);
        animation->setStartValue(0.0);
        animation->setEndValue(1.0);
        // Taking the effect off deletes it and lets the widget paint directly again. The widget is
        // the connection's context, so nothing is called once it has been destroyed.
        QObject::connect(animation, &QPropertyAnimation::finished, appearing,
                         [appearing] { appearing->setGraphicsEffect(nullptr); });
        animation->start(QAbstractAnimation::DeleteWhenStopped);
    }
}

void PVMigrationProgressViewController::switchToSingleComputerView() {
    m_dualComputerView = false;
    m_targetIconView->show();
    m_sourceColumn->hide();
    m_toArrowIconView->hide();
    m_recommendationField->hide();
}

void PVMigrationProgressViewController::setSourceSystem(std::shared_ptr<PVSystemMirror> source) {
    // Compared before the member is overwritten, and by pointer: the same mirror announced twice
    // changes nothing. A view that starts with no source also returns below, without choosing a
    // mode yet.
    const bool changed = source != m_sourceSystem;
    m_sourceSystem = std::move(source);
    if (!changed)
        return;
    // Reads m_sourceSystem, so it has to come after the assignment. A source that became null
    // brings back the single computer.
    switchToCorrectViewMode();
    // The links may have been made before the source was known, and change no more.
    if (m_sourceSystem && m_sourceSystem->isNetworkSystem())
        updateConnectionDetailsSheet(m_sourceSystem->allEstablishedConnections().get());
    m_sourceNameChanged.announce();
}

std::shared_ptr<PVSystem_Client> PVMigrationProgressViewController::sourceClient() const {
    // Only a client mirror carries a client. With no source, or another kind of mirror, the cast
    // gives null, and the source's name and icon are then absent.
    const auto mirror = std::dynamic_pointer_cast<PVSystemClientMirror>(m_sourceSystem);
    return mirror ? mirror->mirror() : nullptr;
}

void PVMigrationProgressViewController::viewDidAppear() {
    m_currentlyDisplayed = true;
    // A disconnection noted before the pane was on screen is told as soon as it appears.
    if (m_currentlyDisconnected)
        showSystemDisappearedAlert();
}

void PVMigrationProgressViewController::viewDidDisappear() {
    m_currentlyDisplayed = false;
}

// Derived values

std::optional<std::string> PVMigrationProgressViewController::sourceName() const {
    // When sending from here no source is named, even if a mirror is set; refreshDisplay() then
    // leaves the source's labels and picture as they are.
    if (m_toAnotherDral)
        return std::nullopt;
    const auto source = sourceClient();
    if (!source)
        return std::nullopt;
    std::string name = source->displayName();
    if (std::dynamic_pointer_cast<PVSystem_Client_BackloreBased>(source))
        return localized("MIGRATION_PROGRESS_SOURCE_IS_BACKUP", name);
    return name;
}

std::optional<Icon> PVMigrationProgressViewController::sourceIcon() const {
    if (m_toAnotherDral)
        return std::nullopt;
    const auto source = sourceClient();
    return source ? source->displayIcon() : std::nullopt;
}

std::string PVMigrationProgressViewController::targetName() const {
    // Only an absent name is replaced by the general one; a name that is present but empty is
    // kept.
    if (m_toAnotherDral)
        return m_currentSystemName.value_or(localized("MIGRATION_PROGRESS_THIS_DRAL"));
    return localized("MIGRATION_PROGRESS_THIS_DRAL");
}

PVRequestState PVMigrationProgressViewController::requestState() const {
    // Stays Unknown without a client, before awakeFromLayout() has made one and after tearDown().
    // The null arguments are the parts of the engine's state not asked for here.
    PVRequestState state = PVRequestState::Unknown;
    if (m_progressClient)
        m_progressClient->currentEngineState(nullptr, nullptr, &state);
    return state;
}

PVRequestType PVMigrationProgressViewController::requestType() const {
    PVRequestType type = PVRequestType::Unknown;
    if (m_progressClient)
        m_progressClient->currentEngineState(nullptr, &type, nullptr);
    return type;
}

// The status

std::string PVMigrationProgressViewController::timeRemainingText(std::uint64_t seconds) {
    // Rounds to the nearest minute, halves upward: 89 seconds give 1 and 90 give 2. From 55 to 64
    // minutes the text says about an hour; 65 minutes become 1 hour and 5 minutes, 125 become 2
    // and 5.
    const auto minutes = static_cast<std::uint64_t>(std::lround(static_cast<double>(seconds) / 60));
    if (minutes <= 1)
        return localized("TIME_REMAINING_ABOUT_A_MINUTE");
    if (minutes < 55)
        return localized("TIME_REMAINING_ABOUT_MINUTES", minutes);
    if (minutes < 65)
        return localized("TIME_REMAINING_ABOUT_AN_HOUR");
    return localized("TIME_REMAINING_ABOUT_HOURS_AND_MINUTES", minutes / 60, minutes % 60);
}

void PVMigrationProgressViewController::engineProgressUpdate(const PVEngineProgressStatus& status) {
    if (!m_progressClient)
        return;
    // The status is copied because the caller's reference may be gone when the work runs. The
    // completion flag is tested on the main queue, where it is also set, so a late report can't
    // overwrite the closing texts.
    onMain([this, status] {
        if (!m_progressCompleted)
            updateProgressPresentation(status);
    });
}

void PVMigrationProgressViewController::updateProgressPresentation(
    const PVEngineProgressStatus& status) {
    // A count of zero leaves the earlier text standing. The tooltip needs a total as well: with
    // 1200 of 5000 items the field gives 1200 and the tooltip both numbers. This part serves both
    // styles of progress.
    if (status.overallCompletedItems != 0) {
        const std::string completed = PVSizeFormatter::decimalText(status.overallCompletedItems);
        setBytesRemainingString(localized("MIGRATION_ENGINE_FILES_TRANSFERRED_TERSE", completed));
        if (status.overallTotalItems && *status.overallTotalItems != 0)
            m_progressIndicator->setToolTip(
                qtext(localized("MIGRATION_ENGINE_FILES_TRANSFERRED_DETAILED", completed,
                                PVSizeFormatter::decimalText(*status.overallTotalItems))));
    }
    if (!m_preferNewProgress)
        return;

    setProgressString(status.phaseDescription.value_or(""));
    // Shares its field with the item count set above, so it must come later to win during this
    // phase.
    if (status.currentPhase == PVEngineProgressPhaseNamePathing && status.phaseSubDescription)
        setBytesRemainingString(*status.phaseSubDescription);
    // Zero is taken as not known yet and shows the running bar instead of an empty one.
    if (status.overallProgress != 0)
        setBarDeterminate(static_cast<double>(status.overallProgress));
    else
        setBarDeterminate(std::nullopt);

    // Without a usable estimate the time shown before stays.
    if (!status.overallTimeRemaining || status.overallTimeRemaining->count() < 1)
        return;
    // Anything under a minute is raised to one, so 20 seconds read as about a minute. Above that
    // the fraction is dropped: 150.9 becomes 150 seconds, which rounds to 3 minutes.
    const auto seconds =
        static_cast<std::uint64_t>(std::max(60.0, status.overallTimeRemaining->count()));
    const std::string time = timeRemainingText(seconds);
    const double rate = status.smoothedSizeRate.value_or(0);
    // A missing rate counts as 0. Below 2 the last good rate stays beside the new time, so a short
    // stall does not make the figure vanish; until there has been one, the time stands alone.
    if (rate >= 2) {
        m_lastKnownSizeRateString = PVSizeFormatter::byteCountText(static_cast<std::int64_t>(rate));
        setTimeRemainingString(localized("MIGRATION_ENGINE_REMAINING_NOUNITS_FORMAT",
                                         withoutEllipsis(time), *m_lastKnownSizeRateString));
    } else if (m_lastKnownSizeRateString) {
        setTimeRemainingString(localized("MIGRATION_ENGINE_REMAINING_NOUNITS_FORMAT",
                                         withoutEllipsis(time), *m_lastKnownSizeRateString));
    } else {
        setTimeRemainingString(time);
    }
}

void PVMigrationProgressViewController::enginePercentDone(std::optional<double> percent) {
    // In the new style the bar belongs to updateProgressPresentation(), and two sources would pull
    // it back and forth.
    if (m_preferNewProgress)
        return;
    onMain([this, percent] { setBarDeterminate(percent); });
}

void PVMigrationProgressViewController::engineMinutesRemaining(
    double minutes, std::optional<double> megabytesPerSecond) {
    if (m_preferNewProgress || !m_progressClient)
        return;
    onMain([this, minutes, megabytesPerSecond] {
        // Negative minutes become 0 before the cast, since converting a negative double to an
        // unsigned type is undefined. Then the one-minute floor applies: 0.4 minutes give 24 and
        // so 60 seconds, while 12.5 give 750, shown as 13 minutes.
        const auto seconds =
            std::max<std::uint64_t>(60, static_cast<std::uint64_t>(std::max(0.0, minutes * 60)));
        const std::string time = timeRemainingText(seconds);
        const double rate = megabytesPerSecond.value_or(0);
        // Unlike the new style, this one remembers no earlier rate: a slow or missing one leaves
        // just the time.
        if (rate < 2) {
            setTimeRemainingString(time);
            return;
        }
        QLocale plain;
        // The rate is cut to a whole number and written without group separators: 1234.9 becomes
        // 1234.
        plain.setNumberOptions(QLocale::OmitGroupSeparator);
        setTimeRemainingString(
            localized("MIGRATION_ENGINE_REMAINING_FORMAT", withoutEllipsis(time),
                      plain.toString(static_cast<qlonglong>(rate)).toStdString()));
    });
}

void PVMigrationProgressViewController::setBarDeterminate(std::optional<double> percent) {
    if (percent) {
        m_progressIndicator->setRange(0, 100);
        // Clamped before the cast: 130 shows as 100 and -5 as 0. The fraction is dropped, so 99.9
        // stays at 99 and the bar is not full too early.
        m_progressIndicator->setValue(static_cast<int>(std::clamp(*percent, 0.0, 100.0)));
    } else {
        // A bar without a range runs to and fro by itself.
        m_progressIndicator->setRange(0, 0);
    }
}

void PVMigrationProgressViewController::setProgressString(std::string text) {
    m_progressString = std::move(text);
    m_progressField->setText(qtext(m_progressString));
    m_progressField->setAccessibleName(m_progressField->text());
}

void PVMigrationProgressViewController::setTimeRemainingString(std::string text) {
    m_timeRemainingString = std::move(text);
    m_timeRemainingField->setText(qtext(m_timeRemainingString));
    m_timeRemainingField->setAccessibleName(m_timeRemainingField->text());
}

void PVMigrationProgressViewController::setBytesRemainingString(std::string text) {
    m_bytesRemainingString = std::move(text);
    m_bytesRemainingField->setText(qtext(m_bytesRemainingString));
    m_bytesRemainingField->setAccessibleName(m_bytesRemainingField->text());
}

// The end of the run

void PVMigrationProgressViewController::migrationRequestCompletedState(
    PVRequestState completed, PVRequestState advancingTo,
    const std::vector<Error>& errorsAndWarnings) {
    // The errors are copied, as the caller's vector may be gone by the time this runs.
    onMain([this, completed, advancingTo, errorsAndWarnings] {
        // The view's own client and the one connected from the start may both report it.
        if (m_progressCompleted)
            return;
        m_progressIndicator->setRange(0, 100);
        m_progressIndicator->setValue(100);
        // Set in the same piece of main queue work as the final texts, so status reports queued
        // after it are dropped.
        m_progressCompleted = true;
        setTimeRemainingString("");
        setProgressString(localized("MIGRATION_COMPLETING"));
        closeConnectionsDetailsSheet();
        // With nobody to tell, no timer is started and the bar stays full.
        if (m_delegate.expired())
            return;
        // Kept in a member so that tearDown() can cancel it. The delegate is locked again when the
        // timer fires, because it may go away during the delay.
        m_completionTimer =
            Timer::once(Queue::main(), completionDelay,
                        weakly(this, [this, completed, advancingTo, errorsAndWarnings] {
                            if (m_tornDown)
                                return;
                            // The full bar has been seen by now; it runs to and fro again while
                            // the delegate moves on.
                            setBarDeterminate(std::nullopt);
                            if (const auto delegate = m_delegate.lock())
                                delegate->migrationRequestCompletedState(completed, advancingTo,
                                                                         errorsAndWarnings);
                        }));
    });
}

void PVMigrationProgressViewController::tearDown() {
    if (m_tornDown)
        return;
    PVLogging::info("PVMigrationProgressViewController: tearing down");
    // Set before anything is released, so that work already queued by onMain() finds it and does
    // nothing.
    m_tornDown = true;
    m_observations.clear();
    m_completionTimer.cancel();
    m_connectionsDetailsController.reset();
    // The member is emptied before the client is torn down, so a call back into the view during
    // that step finds no client.
    if (const auto client = std::exchange(m_progressClient, nullptr))
        client->tearDown();
    m_sourceSystem = nullptr;
}

// What the view shows

void PVMigrationProgressViewController::refreshDisplay() {
    const qreal ratio = view()->devicePixelRatioF();
    // The daemon names this computer's icon by the platform's type: ours stands for it.
    m_targetIconView->setPixmap(assistantPixmap("this-computer", computerIconSize, ratio));
    m_targetIconView->setAccessibleName(qtext(targetName()));
    m_targetNameField->setText(qtext(targetName()));
    // The size is in device pixels: at a ratio of 2 it is 128 by 64. Without the factor the arrow
    // would come out too small on a dense screen.
    m_toArrowIconView->setPixmap(
        assistantPixmap("progress-arrow", 64, ratio)
            .scaled(QSize(64, 32) * ratio, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    if (const auto name = sourceName()) {
        m_sourceNameField->setText(qtext(*name));
        m_sourceNameField->setAccessibleName(m_sourceNameField->text());
        m_sourceIconView->setAccessibleName(m_sourceNameField->text());
        // The daemon names its icons by the platform's types: the picture goes by the kind.
        if (const auto source = sourceClient())
            m_sourceIconView->setPixmap(sourcePixmap(*source, computerIconSize, ratio));
    }

    const bool showConnection = showCurrentConnection();
    m_connectionRow->setVisible(showConnection);
    // The row is hidden, so its old texts may stay; they are filled again before it is next of
    // use.
    if (!showConnection)
        return;
    std::string text = currentConnectionType();
    if (shouldShowWirelessNetworkName())
        text += " " + currentWirelessNetworkNameString();
    m_connectionField->setText(
        qtext(fmt::format("{}: {}", localized("PROGRESS_CONNECTION_LABEL"), text)));
    m_connectionField->setAccessibleName(m_connectionField->text());
    const auto icon = currentConnectionIcon();
    // An empty pixmap clears the picture of an earlier link.
    m_connectionIconView->setPixmap(icon ? assistantPixmap(icon->name, 20, ratio) : QPixmap());
    if (m_progressClient) {
        const std::string advice = m_progressClient->fasterInterfaceRecommendation();
        m_recommendationField->setText(qtext(advice));
        // Hidden when there is no advice, so that no blank line stays under the connection.
        m_recommendationField->setVisible(!advice.empty());
    }
}

void PVMigrationProgressViewController::recomputePeerToPeer() {
    // Either role is enough, hosting the access point or having joined one. Without a client the
    // answer is false.
    m_isPeerToPeer = m_progressClient && (m_progressClient->hostingWirelessAP.get() ||
                                          m_progressClient->connectedToWirelessAP.get());
}

QWidget* PVMigrationProgressViewController::sheetWindow() const {
    // QWidget::window() gives the widget itself when it has no window above it. The view then
    // stands in no window yet, and null says so.
    QWidget* window = view()->window();
    return window == view() ? nullptr : window;
}

} // namespace portavo
