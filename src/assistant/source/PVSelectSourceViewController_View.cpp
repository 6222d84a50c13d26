#include "assistant/source/PVSelectSourceViewController.h"

#include "assistant/PVAlert.h"
#include "assistant/PVAssistantText.h"
#include "assistant/source/PVSelectSourceDetailDisplayNameTransformer.h"
#include "assistant/source/PVSelectSourceDetailDisplayStateTransformer.h"
#include "assistant/source/PVSelectSourceDetailTableDelegate.h"
#include "assistant/source/PVSelectSourceViewItem.h"
#include "assistant/source/PVSourceIcons.h"
#include "assistant/source/PVSystemPickerView.h"
#include "service/client/PVSystem_Client.h"
#include "service/client/systems/PVSystem_Client_BackloreBased.h"
#include "service/client/systems/PVSystem_Client_Network.h"

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QParallelAnimationGroup>
#include <QProgressBar>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollBar>
#include <QSequentialAnimationGroup>
#include <QStackedWidget>
#include <QStyle>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QVBoxLayout>

namespace portavo {
namespace {

using Tab = PVSelectSourceDetailTab;

constexpr int fadeMilliseconds = 250;
constexpr int slideMilliseconds = 500;

QListWidget* detailTable(std::string_view accessibleKey) {
    auto* table = new QListWidget;
    table->setAccessibleName(qtext(localized(accessibleKey)));
    table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    table->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    table->setMinimumWidth(286);
    return table;
}

/// A page that centres its table horizontally.
constexpr int outlineMinimumWidth = 420;

QWidget* centred(QWidget* content) {
    auto* page = new QWidget;
    auto* layout = new QHBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addStretch();
    layout->addWidget(content);
    layout->addStretch();
    return page;
}

QGraphicsOpacityEffect* opacityOf(QWidget* widget) {
    auto* effect = dynamic_cast<QGraphicsOpacityEffect*>(widget->graphicsEffect());
    if (!effect) {
        effect = new QGraphicsOpacityEffect(widget);
        effect->setOpacity(1.0);
        widget->setGraphicsEffect(effect);
    }
    return effect;
}

QPropertyAnimation* fade(QWidget* widget, double to, int milliseconds) {
    auto* animation = new QPropertyAnimation(opacityOf(widget), "opacity");
    animation->setDuration(milliseconds);
    animation->setEndValue(to);
    animation->setEasingCurve(QEasingCurve::InOutQuad);
    return animation;
}

} // namespace

void PVSelectSourceViewController::buildView() {
    auto* layout = new QVBoxLayout(m_view);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);

    m_selectSystemViewContainer = new QWidget;
    auto* gridLayout = new QVBoxLayout(m_selectSystemViewContainer);
    gridLayout->setContentsMargins(0, 0, 0, 0);
    m_systemPickerView = new PVSystemPickerView(m_systemItems);
    gridLayout->addWidget(m_systemPickerView);
    layout->addWidget(m_selectSystemViewContainer, 1);

    m_detailTabs = new QStackedWidget;
    m_detailTabs->addWidget(new QWidget); // the grid says it all
    m_detailTabs->addWidget(new QWidget);
    m_sharesTableView = detailTable("SELECT_SOURCE_SHARES_ACCESSIBLE_NAME");
    m_detailTabs->addWidget(centred(m_sharesTableView));
    m_backupsOutline = new QTreeWidget;
    m_backupsOutline->setAccessibleName(qtext(localized("SELECT_SOURCE_BACKUPS_ACCESSIBLE_NAME")));
    m_backupsOutline->setHeaderHidden(true);
    m_backupsOutline->setColumnCount(2);
    m_backupsOutline->setIconSize(QSize(24, 24));
    m_backupsOutline->setMinimumWidth(outlineMinimumWidth);
    // As wide as its contents, within the page.
    m_backupsOutline->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    QWidget* outlinePage = centred(m_backupsOutline);
    static_cast<QHBoxLayout*>(outlinePage->layout())->setStretchFactor(m_backupsOutline, 1);
    m_detailTabs->addWidget(outlinePage);
    m_volumeTableView = detailTable("SELECT_SOURCE_VOLUMES_ACCESSIBLE_NAME");
    m_detailTabs->addWidget(centred(m_volumeTableView));
    auto* passcodePage = new QWidget;
    auto* passcodeLayout = new QVBoxLayout(passcodePage);
    passcodeLayout->setSpacing(14);
    m_passcodeInstructionsLabel = plainLabel("");
    m_passcodeInstructionsLabel->setAlignment(Qt::AlignCenter);
    m_passcodeLabel = new QLabel;
    m_passcodeLabel->setTextFormat(Qt::PlainText);
    m_passcodeLabel->setAlignment(Qt::AlignCenter);
    m_passcodeLabel->setTextInteractionFlags(Qt::TextSelectableByKeyboard |
                                             Qt::TextSelectableByMouse);
    QFont codeFont = m_passcodeLabel->font();
    codeFont.setPointSizeF(codeFont.pointSizeF() * 2.4);
    codeFont.setBold(true);
    codeFont.setLetterSpacing(QFont::AbsoluteSpacing, 4);
    m_passcodeLabel->setFont(codeFont);
    passcodeLayout->addStretch();
    passcodeLayout->addWidget(m_passcodeInstructionsLabel);
    passcodeLayout->addWidget(m_passcodeLabel);
    passcodeLayout->addStretch(2);
    m_detailTabs->addWidget(passcodePage);
    m_accessoryMountingContainerView = new QWidget;
    m_detailTabs->addWidget(m_accessoryMountingContainerView);
    m_snapshotsTableView = detailTable("SELECT_SOURCE_SNAPSHOTS_ACCESSIBLE_NAME");
    m_detailTabs->addWidget(centred(m_snapshotsTableView));
    layout->addWidget(m_detailTabs);

    m_sharesDelegate = std::make_unique<PVSelectSourceDetailTableDelegate>(m_sharesTableView);
    m_sharesDelegate->setBackingData(&m_selectSharesArrayController);
    m_volumesDelegate = std::make_unique<PVSelectSourceDetailTableDelegate>(m_volumeTableView);
    m_volumesDelegate->setBackingData(&m_selectVolumesArrayController);
    m_snapshotsDelegate = std::make_unique<PVSelectSourceDetailTableDelegate>(m_snapshotsTableView);
    m_snapshotsDelegate->setBackingData(&m_selectSnapshotsArrayController);
    QObject::connect(m_backupsOutline, &QTreeWidget::currentItemChanged, m_backupsOutline,
                     [this](QTreeWidgetItem* current) {
                         if (m_reloadingOutline)
                             return;
                         m_backupsTreeSelection = backupsTreeObjectOf(current);
                         m_backupsTreeSelectionChanged.announce();
                     });

    auto* status = new QHBoxLayout;
    status->setSpacing(8);
    m_noSourcesProgressIndicator = new QProgressBar;
    m_noSourcesProgressIndicator->setRange(0, 0);
    m_noSourcesProgressIndicator->setTextVisible(false);
    m_noSourcesProgressIndicator->setFixedSize(64, 6);
    m_noSourcesProgressIndicator->setAccessibleName(
        qtext(localized("SELECT_SOURCE_LOOKING_FOR_ADDITIONAL_SOURCES")));
    m_statusLabel = plainLabel("");
    m_statusLabel->setWordWrap(false);
    m_statusLabel->setForegroundRole(QPalette::PlaceholderText);
    status->addStretch();
    status->addWidget(m_noSourcesProgressIndicator, 0, Qt::AlignVCenter);
    status->addWidget(m_statusLabel, 0, Qt::AlignVCenter);
    status->addStretch();
    m_connectOtherButton = new QPushButton(qtext(localized("SELECT_SOURCE_CONNECT_OTHER_BUTTON")));
    m_connectOtherButton->setAccessibleName(m_connectOtherButton->text());
    QObject::connect(m_connectOtherButton, &QPushButton::clicked, m_connectOtherButton,
                     [this] { pressedConnectOther(); });
    status->addWidget(m_connectOtherButton);
    m_wirelessLabel = plainLabel("");
    m_wirelessLabel->setObjectName("wirelessLabel");
    m_editWifiButton = new QPushButton(qtext(localized("SELECT_SOURCE_EDIT_WIFI_BUTTON")));
    m_editWifiButton->setAccessibleName(m_editWifiButton->text());
    QObject::connect(m_editWifiButton, &QPushButton::clicked, m_editWifiButton,
                     [this] { pressedEditWifi(); });
    status->addWidget(m_wirelessLabel);
    status->addWidget(m_editWifiButton);
    layout->addLayout(status);
}

void PVSelectSourceViewController::buildHighlightingView() {
    m_highlightingView = new QLabel(m_view);
    m_highlightingView->setGeometry(0, 0, 50, 50);
    m_highlightingView->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_highlightingView->hide();
    opacityOf(m_highlightingView)->setOpacity(0.0);
}

std::optional<PVSourceRowObject>
PVSelectSourceViewController::backupsTreeObjectOf(QTreeWidgetItem* item) {
    if (!item)
        return std::nullopt;
    QTreeWidgetItem* top = item->parent() ? item->parent() : item;
    const int row = m_backupsOutline->indexOfTopLevelItem(top);
    const auto& rows = m_selectBackupsArrayController.arrangedObjects();
    if (row < 0 || static_cast<std::size_t>(row) >= rows.size())
        return std::nullopt;
    // The array controller follows the outline's backup source.
    if (m_selectBackupsArrayController.selectionIndex() != static_cast<std::size_t>(row))
        m_selectBackupsArrayController.setSelectionIndex(static_cast<std::size_t>(row));
    const PVSourceRowObject& source = rows[static_cast<std::size_t>(row)];
    if (!item->parent())
        return source;
    const auto backup = std::dynamic_pointer_cast<PVSystem_Client_BackloreBased>(systemOf(source));
    const Array entries = backup ? backup->backups() : Array{};
    const int child = top->indexOfChild(item);
    if (child < 0 || static_cast<std::size_t>(child) >= entries.size())
        return source;
    return std::make_shared<const Dictionary>(
        entries[static_cast<std::size_t>(child)].dictionary());
}

void PVSelectSourceViewController::reloadBackupsOutline() {
    // What was selected stays selected when its backup source is still listed.
    std::shared_ptr<PVSystem_Client> selectedSource;
    int selectedChild = -1;
    if (QTreeWidgetItem* current = m_backupsOutline->currentItem()) {
        QTreeWidgetItem* top = current->parent() ? current->parent() : current;
        const int row = m_backupsOutline->indexOfTopLevelItem(top);
        if (row >= 0 && static_cast<std::size_t>(row) < m_outlineSources.size())
            selectedSource = m_outlineSources[static_cast<std::size_t>(row)].lock();
        selectedChild = current->parent() ? top->indexOfChild(current) : -1;
    }
    m_reloadingOutline = true;
    m_backupsOutline->clear();
    m_outlineSources.clear();
    m_backupsTreeSelection.reset();
    QTreeWidgetItem* reselect = nullptr;
    for (const PVSourceRowObject& row : m_selectBackupsArrayController.arrangedObjects()) {
        const auto system = systemOf(row);
        if (!system)
            continue;
        const auto name = PVSelectSourceDetailDisplayNameTransformer::transformedValue(row);
        auto* item = new QTreeWidgetItem(m_backupsOutline);
        m_outlineSources.push_back(system);
        item->setText(0, qtext(name ? name->text : system->displayName()));
        const auto state = PVSelectSourceDetailDisplayStateTransformer::transformedValue(row);
        item->setText(1, qtext(state ? state->text : ""));
        item->setIcon(0, QIcon(sourcePixmap(*system, 24, m_backupsOutline->devicePixelRatioF())));
        if (name && name->greyed)
            item->setDisabled(true);
        // Below a backup, every dated backup of the same volume, newest first.
        const auto backup = std::dynamic_pointer_cast<PVSystem_Client_BackloreBased>(system);
        for (const Value& entry : backup ? backup->backups() : Array{}) {
            const PVSourceRowObject datedRow =
                std::make_shared<const Dictionary>(entry.dictionary());
            auto* child = new QTreeWidgetItem(item);
            const auto label =
                PVSelectSourceDetailDisplayNameTransformer::transformedValue(datedRow);
            child->setText(0, qtext(label ? label->text : ""));
            const auto time =
                PVSelectSourceDetailDisplayStateTransformer::transformedValue(datedRow);
            child->setText(1, qtext(time ? time->text : ""));
        }
        if (system == selectedSource)
            reselect = selectedChild >= 0 && selectedChild < item->childCount()
                           ? item->child(selectedChild)
                           : item;
    }
    m_backupsOutline->expandAll();
    m_backupsOutline->resizeColumnToContents(0);
    // Wide enough for a backup's name and the whole date of its latest backup beside it.
    const QFontMetrics metrics(m_backupsOutline->font());
    int dates = 0;
    for (QTreeWidgetItemIterator item(m_backupsOutline); *item; ++item)
        dates = std::max(dates, metrics.horizontalAdvance((*item)->text(1)));
    const int padding = 2 * m_backupsOutline->style()->pixelMetric(QStyle::PM_FocusFrameHMargin);
    const int contents = m_backupsOutline->columnWidth(0) + dates + 2 * padding +
                         2 * m_backupsOutline->frameWidth() +
                         m_backupsOutline->verticalScrollBar()->sizeHint().width();
    m_backupsOutline->setMaximumWidth(std::max(contents, outlineMinimumWidth));
    if (reselect) {
        m_backupsOutline->setCurrentItem(reselect);
        m_backupsTreeSelection = backupsTreeObjectOf(reselect);
    }
    m_reloadingOutline = false;
    m_backupsTreeSelectionChanged.announce();
}

void PVSelectSourceViewController::showTab() {
    if (!m_detailTabs)
        return;
    const Tab tab = detailViewTabIndex();
    m_detailTabs->setCurrentIndex(static_cast<int>(tab));
    const bool grid = tab == Tab::GenericGrid || tab == Tab::WindowsGrid;
    // The grid fills the pane; with a level open, the lifted item stands above the level.
    auto* layout = static_cast<QVBoxLayout*>(m_view->layout());
    layout->setStretchFactor(m_selectSystemViewContainer, grid ? 1 : 0);
    layout->setStretchFactor(m_detailTabs, grid ? 0 : 1);
    m_detailTabs->setSizePolicy(QSizePolicy::Preferred,
                                grid ? QSizePolicy::Fixed : QSizePolicy::Expanding);
    m_detailTabs->setMaximumHeight(grid ? 0 : QWIDGETSIZE_MAX);
    // The grid itself hides once its item is lifted: the room stays for the lifted picture.
    const int liftedRoom = PVSelectSourceViewItem::height + 16;
    m_selectSystemViewContainer->setMaximumHeight(grid ? QWIDGETSIZE_MAX : liftedRoom);
    m_selectSystemViewContainer->setMinimumHeight(grid ? 0 : liftedRoom);
    if (tab == Tab::Passcode) {
        const auto highlighted = highlightedSystem();
        const auto passcode = highlighted ? highlighted->passcode() : std::nullopt;
        m_passcodeInstructionsLabel->setText(qtext(localized(
            "SELECT_SOURCE_PASSCODE_INSTRUCTIONS", highlighted ? highlighted->displayName() : "")));
        const std::string code = passcode ? fmt::format("{:06}", *passcode) : std::string("…");
        m_passcodeLabel->setText(qtext(code));
        m_passcodeLabel->setAccessibleName(qtext(code));
    }
}

void PVSelectSourceViewController::showStatus() {
    if (!m_statusLabel)
        return;
    const bool shown = shouldShowStatus();
    m_statusLabel->setText(qtext(statusText()));
    m_statusLabel->setVisible(shown);
    m_noSourcesProgressIndicator->setVisible(shown);
    m_wirelessLabel->setVisible(shouldShowWirelessNetworkName());
    m_wirelessLabel->setText(qtext(m_currentWirelessNetworkName.value_or("")));
    m_editWifiButton->setVisible(shouldShowWirelessNetworkName());
}

// Lifting the highlighted system out of the grid

void PVSelectSourceViewController::highlightSystem() {
    if (!m_highlightingView || !m_highlightingView->isHidden())
        return;
    const auto index = m_systemItems.selectionIndex();
    PVSelectSourceViewItem* item = index ? m_systemPickerView->itemAt(*index) : nullptr;
    if (!item)
        return;
    item->setHideSelectedState(true);
    m_highlightingView->setPixmap(item->view()->grab());
    const QPoint origin = item->view()->mapTo(m_view, QPoint(0, 0));
    m_highlightingView->setGeometry(QRect(origin, item->view()->size()));
    m_highlightingViewXPosConstraint = origin.x();
    opacityOf(m_highlightingView)->setOpacity(0.0);
    m_highlightingView->show();
    m_highlightingView->raise();

    auto* lift = new QSequentialAnimationGroup(m_view);
    auto* appear = new QParallelAnimationGroup;
    appear->addAnimation(fade(m_highlightingView, 1.0, fadeMilliseconds));
    appear->addAnimation(fade(m_systemPickerView, 0.0, fadeMilliseconds));
    lift->addAnimation(appear);
    auto* slide = new QPropertyAnimation(m_highlightingView, "pos");
    slide->setDuration(slideMilliseconds);
    // It comes to rest centred at the top, above the level that opens below it.
    slide->setEndValue(QPoint((m_view->width() - item->view()->width()) / 2, 8));
    slide->setEasingCurve(QEasingCurve::InOutQuad);
    QObject::connect(appear, &QAbstractAnimation::finished, m_systemPickerView,
                     [picker = QPointer(m_systemPickerView)] {
                         if (picker)
                             picker->hide();
                     });
    lift->addAnimation(slide);
    // The page may have been laid out anew meanwhile: the centre is taken as the slide begins.
    QObject::connect(lift, &QSequentialAnimationGroup::currentAnimationChanged, m_view,
                     [this, slide, width = item->view()->width()](QAbstractAnimation* current) {
                         if (current == slide)
                             slide->setEndValue(QPoint((m_view->width() - width) / 2, 8));
                     });
    QObject::connect(lift, &QAbstractAnimation::finished, m_view,
                     [this] { m_highlightingViewXPosConstraint = m_highlightingView->x(); });
    lift->start(QAbstractAnimation::DeleteWhenStopped);
}

void PVSelectSourceViewController::unhighlightSystem() {
    if (!m_highlightingView || m_highlightingView->isHidden())
        return;
    const auto index = m_systemItems.selectionIndex();
    PVSelectSourceViewItem* item = index ? m_systemPickerView->itemAt(*index) : nullptr;
    if (!item) {
        opacityOf(m_highlightingView)->setOpacity(0.0);
        m_highlightingView->hide();
        opacityOf(m_systemPickerView)->setOpacity(1.0);
        m_systemPickerView->show();
        return;
    }
    item->setHideSelectedState(false);
    m_systemPickerView->show();
    const QPoint origin = item->view()->mapTo(m_view, QPoint(0, 0));
    auto* drop = new QSequentialAnimationGroup(m_view);
    auto* slide = new QPropertyAnimation(m_highlightingView, "pos");
    slide->setDuration(slideMilliseconds);
    slide->setEndValue(origin);
    slide->setEasingCurve(QEasingCurve::InOutQuad);
    drop->addAnimation(slide);
    auto* disappear = new QParallelAnimationGroup;
    disappear->addAnimation(fade(m_highlightingView, 0.0, fadeMilliseconds));
    disappear->addAnimation(fade(m_systemPickerView, 1.0, fadeMilliseconds));
    drop->addAnimation(disappear);
    m_highlightingViewXPosConstraint = origin.x();
    QObject::connect(drop, &QAbstractAnimation::finished, m_highlightingView,
                     [view = QPointer(m_highlightingView)] {
                         if (view)
                             view->hide();
                     });
    drop->start(QAbstractAnimation::DeleteWhenStopped);
}

// Alerts

QMessageBox* PVSelectSourceViewController::shownAlert() const {
    return m_shownAlert;
}

QWidget* PVSelectSourceViewController::alertWindow() const {
    if (m_view && m_view->window() != m_view)
        return m_view->window();
    return QApplication::activeWindow() ? QApplication::activeWindow() : m_view.data();
}

QMessageBox* PVSelectSourceViewController::showAlert(std::string message,
                                                     std::string informativeText,
                                                     std::vector<std::string> buttons,
                                                     int escapeButton,
                                                     std::function<void(int)> ended) {
    m_shownAlert = PVAlert::showSheet(alertWindow(),
                                      {.message = std::move(message),
                                       .informativeText = std::move(informativeText),
                                       .buttons = std::move(buttons),
                                       .escape = PVAlert::Escape::PressesButton,
                                       .escapeButton = escapeButton},
                                      std::move(ended));
    return m_shownAlert;
}

} // namespace portavo
