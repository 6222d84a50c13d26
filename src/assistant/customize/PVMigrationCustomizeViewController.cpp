/*
 * Builds the customize view's pages and keeps the shown page, the quick-item table and
 * acceptActionAvailable in step with its state. Three flags, customizationIsReady,
 * collectingPasswords and simpleMode, feed viewModeTabIndexChanged, whose observer calls showMode
 * and updateAcceptActionAvailable. Those flags and quickItems may be stored on a worker, so their
 * observers move to the main queue before they touch a widget. The selection tree sits in a
 * guarded member and is read through tree(), which may return null. The view also puts up and
 * takes down the reconnect sheet as the customize client reports.
 */
#include "assistant/customize/PVMigrationCustomizeViewController.h"

#include "assistant/PVAlert.h"
#include "assistant/PVAssistantIcons.h"
#include "assistant/PVAssistantText.h"
#include "assistant/customize/PVCustomizeTreeModel.h"
#include "assistant/customize/PVMigrationCustomizeEditViewController.h"
#include "assistant/customize/PVMigrationCustomizeQuickItemTableDelegate.h"
#include "assistant/customize/PVStyledTextLabel.h"
#include "assistant/customize/PVTreeViewDelegate.h"
#include "platform/base/queues/MainQueue.h"
#include "platform/base/queues/Queue.h"
#include "platform/base/queues/Weakly.h"
#include "platform/security/PasswordAssistant.h"
#include "service/client/PVSystem_Client.h"
#include "service/client/tree/PVDralCustomizeTree_Client.h"
#include "utils/PVLogging.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QScrollBar>
#include <QStyle>
#include <QTableWidget>
#include <QTreeView>
#include <QVBoxLayout>

namespace portavo {

using State = PVCustomizeTreeNodeState;
using Type = PVCustomizeTreeNodeType;

// Construction is split in two because weak_from_this gives an empty pointer until a shared_ptr
// owns the object. The constructor therefore makes no widgets and no steps; they follow once view
// exists.
std::shared_ptr<PVMigrationCustomizeViewController>
PVMigrationCustomizeViewController::create(std::function<void()> connectionErrorHandler,
                                           const PVCustomizeAcceptSteps& steps) {
    initialize();
    // The customize client's queues hold the view for a moment too, and may be the last to let it
    // go; its widgets go on the main queue all the same.
    std::shared_ptr<PVMigrationCustomizeViewController> view(
        new PVMigrationCustomizeViewController, [](PVMigrationCustomizeViewController* gone) {
            if (MainQueue::isMainThread())
                delete gone;
            else
                Queue::main().async([gone] { delete gone; });
        });
    view->m_connectionErrorHandler = std::move(connectionErrorHandler);
    // buildLayout comes first: makeSteps puts the password step's tab into m_passwordTabHolder,
    // which the layout creates.
    view->buildLayout();
    view->makeSteps(steps);
    // Its own mode and quick items, which it follows for as long as it lives.
    // The set-up runs on a worker and may change the mode or the quick items there: the widgets
    // follow on the main queue.
    view->m_selfObservations.push_back(
        view->viewModeTabIndexChanged.observe(weakly(view.get(), [view = view.get()] {
            if (!MainQueue::isMainThread()) {
                Queue::main().async(weakly(view, [view] {
                    view->showMode();
                    view->updateAcceptActionAvailable();
                }));
                return;
            }
            view->showMode();
            view->updateAcceptActionAvailable();
        })));
    // All three flags end in one signal, so the page and the Continue state are worked out in one
    // place. Storing true in collectingPasswords, for example, announces the change, and the
    // observer above then shows page 3 if the customization is ready.
    for (const Observable<bool>* key :
         {&view->simpleMode, &view->customizationIsReady, &view->collectingPasswords}) {
        // The set-up decides the mode on its worker; the page changes on the main queue.
        view->m_selfObservations.push_back(
            key->observe(weakly(view.get(), [view = view.get()](bool) {
                if (MainQueue::isMainThread())
                    view->viewModeTabIndexChanged.announce();
                else
                    Queue::main().async(
                        weakly(view, [view] { view->viewModeTabIndexChanged.announce(); }));
            })));
    }
    view->m_selfObservations.push_back(
        view->quickItems.observe(weakly(view.get(), [view = view.get()](const auto& items) {
            // The cells must be rebuilt before the width is worked out, since the width is
            // measured from them.
            const auto show = [view](const auto& shown) {
                if (view->m_quickItemsDelegate)
                    view->m_quickItemsDelegate->reloadData(shown);
                view->recalculateQuickItemTableWidth();
            };
            // The list is copied into the queued call, because the reference passed to the
            // observer need not last until the main queue gets to it.
            if (MainQueue::isMainThread())
                show(items);
            else
                Queue::main().async(weakly(view, [show, items] { show(items); }));
        })));
    // No flag has been stored by this function, so customizationIsReady still has its initial
    // false and the waiting page comes up first.
    view->showMode();
    return view;
}

PVMigrationCustomizeViewController::PVMigrationCustomizeViewController()
    : PVViewController("PVMigrationCustomizeView"),
      m_editViewController(std::make_unique<PVMigrationCustomizeEditViewController>()) {}

PVMigrationCustomizeViewController::~PVMigrationCustomizeViewController() {
    // The observers hold a plain pointer to the view, so they are ended before anything they use
    // is taken apart. The client's delegate is cleared for the same reason: the client may live
    // on, as others can share it.
    m_selfObservations.clear();
    m_sourceStateObservation.end();
    m_treeObservations.clear();
    if (m_customizeClient)
        m_customizeClient->setDelegate({});
    // The page, with the outline, goes before the outline's model and delegate, which are members.
    delete m_view.data();
}

// Each factory may be empty, and its step is then left null. The steps are owned by this view and
// so get a weak pointer to it; a shared one would form a cycle.
void PVMigrationCustomizeViewController::makeSteps(const PVCustomizeAcceptSteps& steps) {
    if (steps.passwords)
        m_passwordStep = steps.passwords(weak_from_this());
    if (steps.conflicts)
        m_conflictStep = steps.conflicts(weak_from_this());
    if (steps.encryption)
        m_encryptionStep = steps.encryption(weak_from_this());
    // Without a password step, or with one that has no tab, the password page stays empty.
    if (m_passwordStep && m_passwordTabHolder) {
        if (QWidget* tab = m_passwordStep->passwordTab())
            m_passwordTabHolder->layout()->addWidget(tab);
    }
}

void PVMigrationCustomizeViewController::buildLayout() {
    auto* layout = new QVBoxLayout(m_view);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);

    // From where to where, in the middle above the choices.
    m_routeView = new QWidget;
    auto* route = new QHBoxLayout(m_routeView);
    route->setContentsMargins(0, 0, 0, 0);
    route->setSpacing(8);
    // Adds an icon and a name label at the current end of the route and hands the label back
    // through the reference. The order of the calls below is thus the order on screen: source,
    // arrow, this computer.
    const auto end = [&](QPointer<QLabel>& name) {
        auto* icon = new QLabel;
        icon->setPixmap(assistantIcon("computer").pixmap(24, 24));
        icon->setAccessibleName(qtext(localized("CUSTOMIZE_COMPUTER_ICON_NAME")));
        name = plainLabel("");
        // A long name wraps rather than widen the window.
        name->setMaximumWidth(240);
        route->addWidget(icon);
        route->addWidget(name);
    };
    route->addStretch(1);
    end(m_sourceNameLabel);
    route->addSpacing(12);
    m_toArrowIconView = new QLabel;
    m_toArrowIconView->setAccessibleName(qtext(localized("CUSTOMIZE_ARROW_NAME")));
    route->addWidget(m_toArrowIconView);
    route->addSpacing(12);
    end(m_targetNameLabel);
    m_targetNameLabel->setText(qtext(localized("CUSTOMIZE_THIS_COMPUTER")));
    route->addStretch(1);
    layout->addWidget(m_routeView);

    // The pages must be added in the order of PVCustomizeViewModeTab, because showMode uses the
    // enum's value as the page index: simple 0, tree 1, waiting 2, passwords 3. A new page needs a
    // matching value.
    m_tabs = new PVShownPageStack;
    layout->addWidget(m_tabs, 1);

    // Simple mode: the quick items.
    auto* simple = new QWidget;
    auto* simpleLayout = new QVBoxLayout(simple);
    simpleLayout->setContentsMargins(0, 0, 0, 0);
    m_quickItemsTable = new QTableWidget;
    m_quickItemsTable->setAccessibleName(qtext(localized("CUSTOMIZE_QUICK_ITEMS_NAME")));
    m_quickItemsDelegate = std::make_unique<PVMigrationCustomizeQuickItemTableDelegate>(
        m_quickItemsTable, weak_from_this());
    simpleLayout->addWidget(m_quickItemsTable, 1, Qt::AlignHCenter);
    m_simpleSummaryLabel = new PVStyledTextLabel;
    simpleLayout->addWidget(m_simpleSummaryLabel);
    m_tabs->addWidget(simple);

    // The whole tree.
    auto* advanced = new QWidget;
    auto* advancedLayout = new QVBoxLayout(advanced);
    advancedLayout->setContentsMargins(0, 0, 0, 0);
    advancedLayout->setSpacing(8);
    m_outlineView = new QTreeView;
    // QTreeView owns neither its model nor its item delegate, so both are kept in members that
    // must last as long as the outline.
    m_outlineModel = std::make_unique<PVCustomizeTreeModel>();
    m_outlineDelegate = std::make_unique<PVTreeViewDelegate>();
    // The model has to be set before the resize modes below, which address header sections that
    // exist only once the model supplies its columns.
    m_outlineView->setModel(m_outlineModel.get());
    m_outlineView->setItemDelegate(m_outlineDelegate.get());
    m_outlineView->setAccessibleName(qtext(localized("CUSTOMIZE_OUTLINE_NAME")));
    m_outlineView->setAccessibleDescription(qtext(localized("CUSTOMIZE_OUTLINE_DESCRIPTION")));
    // Lets rows differ in height; with uniform heights the view would measure one row and use that
    // height for all of them.
    m_outlineView->setUniformRowHeights(false);
    m_outlineView->setAlternatingRowColors(true);
    m_outlineView->setSelectionMode(QAbstractItemView::SingleSelection);
    // The last section would otherwise take the spare width, which is meant for the name column.
    m_outlineView->header()->setStretchLastSection(false);
    m_outlineView->header()->setSectionResizeMode(PVCustomizeTreeModel::NameColumn,
                                                  QHeaderView::Stretch);
    m_outlineView->header()->setSectionResizeMode(PVCustomizeTreeModel::SizeColumn,
                                                  QHeaderView::ResizeToContents);
    m_outlineView->setMinimumHeight(220);
    advancedLayout->addWidget(m_outlineView, 1);
    auto* summary = new QHBoxLayout;
    summary->setSpacing(8);
    auto* busy = new QProgressBar;
    // A range from 0 to 0 turns the bar into a busy indicator that shows no amount.
    busy->setRange(0, 0);
    busy->setTextVisible(false);
    busy->setMaximumWidth(80);
    busy->setAccessibleName(qtext(localized("CALCULATING")));
    m_spaceSummaryProgressIndicator = busy;
    m_spaceSummaryLabel = new PVStyledTextLabel;
    summary->addWidget(m_spaceSummaryProgressIndicator);
    summary->addWidget(m_spaceSummaryLabel, 1);
    advancedLayout->addLayout(summary);
    m_tabs->addWidget(advanced);

    // Not ready yet.
    auto* waiting = new QWidget;
    auto* waitingLayout = new QVBoxLayout(waiting);
    waitingLayout->addStretch();
    auto* waitingBar = new QProgressBar;
    waitingBar->setRange(0, 0);
    waitingBar->setTextVisible(false);
    waitingBar->setMaximumWidth(240);
    waitingBar->setAccessibleName(qtext(localized("CUSTOMIZE_PREPARING")));
    waitingLayout->addWidget(waitingBar, 0, Qt::AlignHCenter);
    auto* waitingText = plainLabel(localized("CUSTOMIZE_PREPARING"));
    waitingText->setAlignment(Qt::AlignHCenter);
    waitingLayout->addWidget(waitingText);
    waitingLayout->addStretch();
    m_tabs->addWidget(waiting);

    // The passwords, which their step fills.
    m_passwordTabHolder = new QWidget;
    auto* passwordLayout = new QVBoxLayout(m_passwordTabHolder);
    passwordLayout->setContentsMargins(0, 0, 0, 0);
    m_tabs->addWidget(m_passwordTabHolder);
}

void PVMigrationCustomizeViewController::installCustomizeViewInSuperview(QWidget* superview) {
    installViewInSuperview(superview);
    // Queued rather than called directly, so that it runs after the current main queue work.
    Queue::main().async(weakly(this, [this] { recalculateQuickItemTableWidth(); }));
}

void PVMigrationCustomizeViewController::awakeFromLayout() {
    m_quickItemsTable->setContentsMargins(9, 9, 9, 9);
    const bool rightToLeft = QApplication::layoutDirection() == Qt::RightToLeft;
    // The arrow has to point from the source to this computer, and the route is mirrored in a
    // right-to-left layout, so the picture is swapped as well.
    m_toArrowIconView->setPixmap(assistantPixmap(
        rightToLeft ? "transfer-arrow-rtl" : "transfer-arrow", 32, m_view->devicePixelRatioF()));
    // A pixmap does not tell which picture it came from; the property keeps the chosen name
    // readable on the label.
    m_toArrowIconView->setProperty("arrowImage",
                                   rightToLeft ? "transfer-arrow-rtl" : "transfer-arrow");
    // expandAll opens the rows the model holds at this moment. Without a source, or with one of
    // another type, the outline is left as it is.
    if (m_sourceSystem && m_sourceSystem->systemType() == PVSystemType::Windows)
        m_outlineView->expandAll();
}

void PVMigrationCustomizeViewController::viewDidAppear() {
    // Runs each time the view appears, so that coming back to it starts on the tree or the quick
    // items and not on the password page.
    collectingPasswords.set(false);
    if (m_windowsUsersNeedLoginToTransfer)
        showWindowsUserRelogSheet();
    // front() relies on at least one suggestion being returned.
    m_generatedStandardUserPassword = passwordAssistant::suggestions(12).front();
}

// Reads the mode afresh instead of being told it, so it can be called at any time on the main
// queue, and calling it twice does no harm.
void PVMigrationCustomizeViewController::showMode() {
    if (!m_tabs)
        return;
    const auto mode = viewModeTabIndex();
    m_tabs->setCurrentIndex(static_cast<int>(mode));
    // The password tab needs the room more than the way across.
    if (m_routeView)
        m_routeView->setVisible(mode != PVCustomizeViewModeTab::CollectingPasswords);
}

// The order of the tests sets the priority: not being ready beats collecting passwords, which
// beats the choice between simple and advanced. With collectingPasswords and simpleMode both true
// the result is CollectingPasswords once the customization is ready, and CustomizationNotReady
// before that.
PVCustomizeViewModeTab PVMigrationCustomizeViewController::viewModeTabIndex() const {
    if (!customizationIsReady.get())
        return PVCustomizeViewModeTab::CustomizationNotReady;
    if (collectingPasswords.get())
        return PVCustomizeViewModeTab::CollectingPasswords;
    return simpleMode.get() ? PVCustomizeViewModeTab::SimpleMode
                            : PVCustomizeViewModeTab::AdvancedTree;
}

// An unknown amount counts as enough, be it for lack of a tree or of a value, so Continue is not
// held back by a size that is still missing. A known amount must be above zero: 1 passes, 0 does
// not.
bool PVMigrationCustomizeViewController::sufficientSpaceToMigrate() const {
    const auto tree = this->tree();
    const auto free = tree ? tree->freeSpace.get() : std::nullopt;
    return !free || *free > 0;
}

void PVMigrationCustomizeViewController::updateAcceptActionAvailable() {
    const auto tree = this->tree();
    // Starts out false, so a case that breaks off early leaves Continue unavailable.
    bool available = false;
    switch (viewModeTabIndex()) {
    case PVCustomizeViewModeTab::CustomizationNotReady:
        break;
    case PVCustomizeViewModeTab::CollectingPasswords: {
        const bool allTyped = std::ranges::all_of(m_adminUserPasswordList, [](const auto& user) {
            const auto password = user->clearPassword();
            return password && !password->empty();
        });
        // all_of is true for an empty list, hence the second test: with nobody in the list,
        // Continue needs an existing token administrator. With two administrators of whom one has
        // typed a password, allTyped is false and Continue stays unavailable.
        available = allTyped && (!m_adminUserPasswordList.empty() || m_existingTokenAdmin);
        break;
    }
    case PVCustomizeViewModeTab::SimpleMode:
    case PVCustomizeViewModeTab::AdvancedTree:
        if (!tree)
            break;
        if (!sufficientSpaceToMigrate()) {
            // A replaced account whose old home is kept may free that space yet: the conflict
            // sheet shows those users again, so that the home can be let go.
            available = std::ranges::any_of(selectedUsers(), [](const auto& user) {
                return user->shouldPreserveConflictedHomeDirectory();
            });
            break;
        }
        // One top-level row that is not off is enough. A tree whose root is not set yet leaves the
        // result false.
        if (const auto root = tree->root.get()) {
            available = std::ranges::any_of(root->childNodesCopy(), [](const auto& child) {
                return child->userSelected.get() != State::Off;
            });
        }
        break;
    }
    acceptActionAvailable.set(available);
}

// Looks at the direct children of the tree's user node and keeps their order. No tree or no user
// node gives an empty list.
PVMigrationCustomizeViewController::Users
PVMigrationCustomizeViewController::selectedUsers() const {
    Users users;
    const auto tree = this->tree();
    const auto container = tree ? tree->appropriateUserNode() : nullptr;
    if (!container)
        return users;
    for (const auto& row : container->childNodesCopy()) {
        if (row->type.get() != Type::User || row->userSelected.get() == State::Off)
            continue;
        // Kept in a local because get_if returns a pointer into it. A row that represents
        // something other than a user, or holds a null user, is skipped.
        const auto object = row->representedObject.get();
        if (const auto* user = std::get_if<std::shared_ptr<PVUser_Client>>(&object); user && *user)
            users.push_back(*user);
    }
    return users;
}

// Returns a shared pointer of the caller's own, so a method that calls this once and keeps the
// result works on one tree throughout, even if m_customizeTree is replaced meanwhile.
std::shared_ptr<PVCustomizeTree_Client> PVMigrationCustomizeViewController::tree() const {
    return m_customizeTree.get();
}

std::shared_ptr<PVCustomizeTreeSizeEvents>
PVMigrationCustomizeViewController::customizeTree() const {
    return m_customizeTree.get();
}

// Calls the handler on whichever thread the client reports from; there is no move to the main
// queue here.
void PVMigrationCustomizeViewController::daemonConnectionLost() {
    if (m_connectionErrorHandler)
        m_connectionErrorHandler();
}

// m_reconnectAlertShown makes repeated reports harmless: true, true, false puts up one sheet and
// takes it down once, and a false with no sheet up does nothing.
void PVMigrationCustomizeViewController::reconnecting(bool isReconnecting) {
    if (isReconnecting && !m_reconnectAlertShown) {
        PVLogging::info("Customization: Displaying alert for reconnecting with Source");
        std::string title = "MIGRATION_PROGRESS_RECONNECT_GENERIC_TITLE";
        std::string message = "MIGRATION_PROGRESS_RECONNECT_GENERIC_MESSAGE";
        // An unknown source is treated as a local volume, which matches neither branch below and
        // so keeps the generic texts.
        const PVSystemType type =
            m_sourceSystem ? m_sourceSystem->systemType() : PVSystemType::LocalVolume;
        if (type == PVSystemType::Windows) {
            title = "MIGRATION_PROGRESS_RECONNECT_WINDOWS_PC_TITLE";
            message = "MIGRATION_PROGRESS_RECONNECT_MESSAGE";
        } else if (type == PVSystemType::NetworkSource) {
            title = "MIGRATION_PROGRESS_RECONNECT_DRAL_TITLE";
            message = "MIGRATION_PROGRESS_RECONNECT_MESSAGE";
        }
        m_reconnectAlertShown = true;
        // The sheet has a single button, which cancels the transfer, so the callback can ignore
        // the index it is given.
        m_reconnectAlert = PVAlert::showSheet(m_view ? m_view->window() : nullptr,
                                              {.message = localized(title),
                                               .informativeText = localized(message),
                                               .buttons = {localized("CANCEL_TRANSFER")},
                                               .style = PVAlert::Style::Warning,
                                               .escape = PVAlert::Escape::TakesDown},
                                              weakly(this, [this](int) {
                                                  // The state is cleared before the cancel handler
                                                  // runs. If the handler leads to reconnecting(false),
                                                  // that call finds no sheet left to dismiss.
                                                  m_reconnectAlertShown = false;
                                                  m_reconnectAlert = nullptr;
                                                  if (m_cancelHandler)
                                                      m_cancelHandler();
                                              }));
        return;
    }
    if (!isReconnecting && m_reconnectAlertShown) {
        PVLogging::info("Customization: Tore down alert for reconnecting with Source");
        PVAlert::dismiss(m_reconnectAlert);
        m_reconnectAlert = nullptr;
        m_reconnectAlertShown = false;
    }
}

// No callback is passed, so the answer changes nothing in the view. viewDidAppear shows the sheet
// on each appearance while the set-up's flag is true.
void PVMigrationCustomizeViewController::showWindowsUserRelogSheet() {
    PVAlert::showSheet(m_view ? m_view->window() : nullptr,
                       {.message = localized("LOGIN_TO_TRANSFER_SHEET_TITLE"),
                        .informativeText = localized("LOGIN_TO_TRANSFER_SHEET_MESSAGE"),
                        .buttons = {localized("LOGIN_TO_TRANSFER_OK")},
                        .style = PVAlert::Style::Warning,
                        .escape = PVAlert::Escape::PressesButton});
}

// Makes the table just wide enough for its widest row. With rows of 180, 240 and 210 and a scroll
// bar of 16, the width is 2 * 9 + 240 + 16 = 274; with an overlay scroll bar it is 258. No rows
// leave the two margins and the scroll bar.
void PVMigrationCustomizeViewController::recalculateQuickItemTableWidth() {
    if (!m_quickItemsTable)
        return;
    int rowWidth = 0;
    // The count comes from quickItems and not from the table, so for a moment it may be ahead of
    // the cells; a row that has none yet adds 0.
    const int rows = static_cast<int>(quickItems.get().size());
    for (int row = 0; row < rows; ++row)
        rowWidth = std::max(rowWidth, m_quickItemsDelegate->tableViewWidthOfRow(row));
    // Overlay scroll bars take no room beside the rows.
    const bool overlay =
        m_quickItemsTable->style()->styleHint(QStyle::SH_ScrollBar_Transient, nullptr,
                                              m_quickItemsTable->verticalScrollBar()) != 0;
    const int scrollerWidth =
        overlay ? 0 : m_quickItemsTable->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    constexpr int intercellSpacing = 9;
    m_quickItemsTableWidth = 2 * intercellSpacing + rowWidth + scrollerWidth;
    // The width is fixed because the layout centres the table; a resizable one would get a width
    // from its own size hint instead.
    m_quickItemsTable->setFixedWidth(m_quickItemsTableWidth);
}

void PVMigrationCustomizeViewController::pressedEdit() {
    // Only a PVDralCustomizeTree_Client is asked for documents and data. With no tree, or one of
    // another kind, the cast gives null and the press does nothing.
    const auto tree = std::dynamic_pointer_cast<PVDralCustomizeTree_Client>(this->tree());
    if (!tree || !tree->documentsAndData())
        return;
    m_editViewController->showForTreeNode(tree->documentsAndData(),
                                          m_view ? m_view->window() : nullptr);
}

} // namespace portavo
