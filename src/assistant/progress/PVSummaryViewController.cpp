#include "assistant/progress/PVSummaryViewController.h"

#include "assistant/PVAssistantText.h"
#include "assistant/PVWelcomeController.h"
#include "platform/base/values/Value.h"
#include "platform/files/Files.h"
#include "steps/PVIncompatibleAppFolderData.h"

#include <QEvent>
#include <QHeaderView>
#include <QLabel>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTreeView>
#include <QVBoxLayout>
#include <QWidget>

namespace portavo {
namespace {

/// Where the daemon keeps the items that it relocated, as its copy engine names the folder.
constexpr std::string_view relocatedItemsFolder = "/Users/Shared/Relocated Items/";

/// The user-information key of an error's recovery options, as the engine writes them.
constexpr std::string_view recoveryOptionsKey = "LocalizedRecoveryOptions";

QFont fontFor(PVSummaryNode::Style style, QFont font) {
    switch (style) {
    case PVSummaryNode::Style::Title:
        font.setPointSizeF(font.pointSizeF() * 15.0 / 13.0);
        font.setWeight(QFont::Medium);
        break;
    case PVSummaryNode::Style::Subtitle:
        break;
    case PVSummaryNode::Style::Description:
        font.setWeight(QFont::Light);
        break;
    }
    return font;
}

/// Rows as tall as their whole text, wrapped at the width that the outline gives them. (The
/// outline itself asks a row's height without its width, and would cut each row to one line.)
class WrappingRows final : public QStyledItemDelegate {
public:
    explicit WrappingRows(QTreeView* outline) : QStyledItemDelegate(outline), m_outline(outline) {
        outline->installEventFilter(this);
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QStyleOptionViewItem wrapped = option;
        initStyleOption(&wrapped, index);
        wrapped.features |= QStyleOptionViewItem::WrapText;
        wrapped.rect = QRect(0, 0, std::max(1, widthOf(index)), 1);
        return QStyledItemDelegate::sizeHint(wrapped, index);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == m_outline && event->type() == QEvent::Resize && m_outline->model())
            m_outline->doItemsLayout();
        return QStyledItemDelegate::eventFilter(watched, event);
    }

private:
    /// The row's width with room kept for the scroll bar, so that its coming and going does not
    /// wrap the rows again.
    int widthOf(const QModelIndex& index) const {
        int depth = m_outline->rootIsDecorated() ? 1 : 0;
        for (QModelIndex parent = index.parent(); parent.isValid(); parent = parent.parent())
            ++depth;
        return m_outline->width() - 2 * m_outline->frameWidth() -
               m_outline->verticalScrollBar()->sizeHint().width() -
               depth * m_outline->indentation();
    }

    QTreeView* m_outline;
};

QStandardItem* itemFor(const PVSummaryNode& node, const QFont& base) {
    auto* item = new QStandardItem(qtext(node.value));
    item->setEditable(false);
    item->setFont(fontFor(node.style, base));
    item->setData(item->text(), Qt::AccessibleTextRole);
    for (const PVSummaryNode& child : node.children)
        item->appendRow(itemFor(child, base));
    return item;
}

} // namespace

PVSummaryViewController::PVSummaryViewController(PVPaneFactory::Parent parent)
    : PVPaneProtocol(PVPaneIdentifier::Summary),
      m_parentController(std::move(parent)),
      m_view(std::make_unique<QWidget>()) {
    m_view->setObjectName("PVSummaryView");
    auto* layout = new QVBoxLayout(m_view.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    m_treeController = new QStandardItemModel(m_view.get());
    m_outline = new QTreeView;
    m_outline->setModel(m_treeController);
    m_outline->setHeaderHidden(true);
    m_outline->setWordWrap(true);
    m_outline->setItemDelegate(new WrappingRows(m_outline));
    m_outline->setTextElideMode(Qt::ElideNone);
    m_outline->setUniformRowHeights(false);
    m_outline->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_outline->setAccessibleName(qtext(localized("SUMMARY_OUTLINE_ACCESSIBLE_NAME")));
    m_outline->header()->setStretchLastSection(true);
    // Rows that breathe: each is a sentence, often two lines long.
    m_outline->setStyleSheet("QTreeView::item { padding: 3px 0px; }");
    m_relocatedItemsDescription = plainLabel(localized("SUMMARY_RELOCATED_ITEMS_DESCRIPTION"));
    m_relocatedItemsDescription->setAccessibleName(m_relocatedItemsDescription->text());
    layout->addWidget(m_outline, 1);
    layout->addWidget(m_relocatedItemsDescription);
    // Only a run that relocated something leaves the folder that the line speaks of.
    m_relocatedItemsDescription->setVisible(files::isFolder(Path(relocatedItemsFolder)));

    generateAlertsTree();
    generateErrorsTreeForAlerts(false);
    generateIncompatibleAppsTree();
    m_outline->expandAll();
}

PVSummaryViewController::~PVSummaryViewController() = default;

void PVSummaryViewController::viewWillAppear() {
    updatePaneStory(" | View appearing");
}

void PVSummaryViewController::viewDidAppear() {
    if (const auto welcome = m_parentController.lock())
        welcome->updateWindowIdentifierWithPaneID(paneID());
    m_outline->setFocus();
}

void PVSummaryViewController::addTopLevelNode(PVSummaryNode node) {
    m_treeController->appendRow(itemFor(node, m_outline->font()));
    m_contentNodes.push_back(std::move(node));
}

void PVSummaryViewController::generateAlertsTree() {
    const auto welcome = m_parentController.lock();
    if (welcome && welcome->daemonCrashed()) {
        addTopLevelNode(PVSummaryNode(
            localized("SUMMARY_ALERTS"), PVSummaryNode::Style::Title,
            {PVSummaryNode(localized("SUMMARY_DAEMON_CRASHED"), PVSummaryNode::Style::Subtitle)}));
        return;
    }
    generateErrorsTreeForAlerts(true);
}

void PVSummaryViewController::generateErrorsTreeForAlerts(bool alerts) {
    const auto welcome = m_parentController.lock();
    if (!welcome || (!alerts && welcome->daemonCrashed()))
        return;
    const std::vector<Error>& list = alerts ? welcome->errors() : welcome->warnings();
    std::vector<PVSummaryNode> nodes;
    for (const Error& error : list) {
        const auto found = error.userInfo().find(Error::messageKey);
        if (found == error.userInfo().end() || !found->second.asString())
            continue;
        nodes.emplace_back(*found->second.asString(), PVSummaryNode::Style::Subtitle,
                           getDescriptionForError(error));
    }
    if (nodes.empty())
        return;
    addTopLevelNode(PVSummaryNode(localized(alerts ? "SUMMARY_ALERTS" : "SUMMARY_WARNINGS"),
                                  PVSummaryNode::Style::Title, std::move(nodes)));
}

std::vector<PVSummaryNode> PVSummaryViewController::getDescriptionForError(const Error& error) {
    const Error* last = &error;
    while (!last->userInfo().empty() && last->underlying())
        last = last->underlying();
    std::vector<PVSummaryNode> options;
    const auto found = last->userInfo().find(recoveryOptionsKey);
    if (found == last->userInfo().end())
        return options;
    for (const std::string& option : found->second.strings())
        options.emplace_back(option, PVSummaryNode::Style::Description);
    return options;
}

std::string PVSummaryViewController::localizedStringForKey(std::string_view key) {
    std::string text = PVIncompatibleAppFolderData::localizedStringForKey(key);
    return text.empty() ? std::string(key) : text;
}

void PVSummaryViewController::generateIncompatibleAppsTree() {
    const auto welcome = m_parentController.lock();
    if (!welcome || welcome->daemonCrashed() || welcome->incompatibleAppInfo().empty())
        return;
    std::vector<PVSummaryNode> leaves = extractIncompatibleAppInfo(welcome->incompatibleAppInfo());
    if (leaves.empty())
        return;
    addTopLevelNode(PVSummaryNode(localized("SUMMARY_INCOMPATIBLE_APPS"),
                                  PVSummaryNode::Style::Title, std::move(leaves)));
}

std::vector<PVSummaryNode>
PVSummaryViewController::extractIncompatibleAppInfo(const Array& entries) {
    std::vector<PVSummaryNode> leaves;
    for (const Value& entry : entries) {
        const Value& name = entry["Application Name"];
        const Value& blurb = entry["Blurb"];
        if (!name.asString() || !blurb.asString()) {
            updatePaneStory(fmt::format("Skipping item: {} due to missing info.", entry));
            continue;
        }
        leaves.emplace_back(fmt::format("{} ({})", localizedStringForKey(*name.asString()),
                                        localizedStringForKey(*blurb.asString())),
                            PVSummaryNode::Style::Description);
    }
    return leaves;
}

} // namespace portavo
