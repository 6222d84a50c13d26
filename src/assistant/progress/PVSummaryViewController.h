#pragma once

#include "assistant/PVPaneFactory.h"
#include "assistant/PVPaneProtocol.h"
#include "assistant/progress/PVSummaryNode.h"
#include "platform/base/Error.h"
#include "platform/base/values/Value.h"

#include <memory>
#include <vector>

class QLabel;
class QStandardItemModel;
class QTreeView;

namespace portavo {

/// Pane 5: what the run left to look at, in one outline: the problems with what can be done
/// about them, the warnings, and the applications that may not work here. Built once, from the
/// welcome controller's state when the pane is made; it asks no service.
class PVSummaryViewController final : public PVPaneProtocol {
public:
    explicit PVSummaryViewController(PVPaneFactory::Parent parent);
    ~PVSummaryViewController() override;

    QWidget* view() override { return m_view.get(); }
    void viewWillAppear() override;
    void viewDidAppear() override;

    /// The outline's top-level entries, in order.
    const std::vector<PVSummaryNode>& contentNodes() const { return m_contentNodes; }
    /// The line about relocated items, hidden unless this computer has their folder.
    const QLabel* relocatedItemsDescription() const { return m_relocatedItemsDescription; }
    QTreeView* outline() const { return m_outline; }

    /// A text of the incompatible-applications list; a key that it lacks stands as it is.
    static std::string localizedStringForKey(std::string_view key);
    /// The recovery options at the end of the error's chain of causes.
    static std::vector<PVSummaryNode> getDescriptionForError(const Error& error);

    /// A leaf for each entry that has both its name and its explanation; the others are noted
    /// in the story.
    std::vector<PVSummaryNode> extractIncompatibleAppInfo(const Array& entries);

    void setupForTestCases() {}

private:
    void generateAlertsTree();
    void generateErrorsTreeForAlerts(bool alerts);
    void generateIncompatibleAppsTree();
    void addTopLevelNode(PVSummaryNode node);

    PVPaneFactory::Parent m_parentController;
    std::vector<PVSummaryNode> m_contentNodes;
    std::unique_ptr<QWidget> m_view;
    QTreeView* m_outline;
    QStandardItemModel* m_treeController;
    QLabel* m_relocatedItemsDescription;
};

} // namespace portavo
