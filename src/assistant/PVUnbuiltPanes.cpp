/*
 * Fills the factory with which the welcome controller makes its panes. unbuiltPanes() gives a set
 * in which source selection and update are placeholder pages and customize is left empty;
 * standard() starts from that set and replaces those three with working controllers. The entries
 * take the parent weakly and either hand it on as it is or ignore it.
 */
#include "assistant/PVUnbuiltPanes.h"

#include "assistant/PVAssistantText.h"
#include "assistant/customize/PVCustomizeDataController.h"
#include "assistant/progress/PVDoneController.h"
#include "assistant/progress/PVMainQueueOwned.h"
#include "assistant/progress/PVProgressController.h"
#include "assistant/progress/PVRestartController.h"
#include "assistant/progress/PVSummaryViewController.h"
#include "assistant/serve/MigrationToAnotherDralController.h"
#include "assistant/source/PVSourceSelectionController.h"
#include "assistant/update/PVUpdateController.h"

#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

namespace portavo {
namespace {

/// A page that says that it is not built.
class UnbuiltView {
public:
    explicit UnbuiltView(PVPaneIdentifier pane) : m_view(std::make_unique<QWidget>()) {
        auto* layout = new QVBoxLayout(m_view.get());
        auto* label = plainLabel(localized("UNBUILT_PANE_TEXT", paneName(pane)));
        label->setAccessibleName(label->text());
        layout->addWidget(label);
        layout->addStretch();
    }
    QWidget* get() const { return m_view.get(); }

private:
    // Owned here and not by the page that shows it: a PVTemplateView unparents its content view
    // before it goes, so the widget is not deleted twice.
    std::unique_ptr<QWidget> m_view;
};

class UnbuiltSourceSelection final : public PVSourceSelectionPane {
public:
    QWidget* view() override { return m_view.get(); }
    // With no system, the welcome controller's Continue calls pressedRightButton(), which does
    // nothing here, so the placeholder can be left with Back but not passed.
    std::shared_ptr<PVSystem_Client> finalSystemSelected() const override { return nullptr; }
    void pressedRightButton() override {}
    bool pressedLeftButton() override { return true; }

private:
    UnbuiltView m_view{PVPaneIdentifier::SourceSelection};
};

class UnbuiltPlain final : public PVPaneProtocol {
public:
    explicit UnbuiltPlain(PVPaneIdentifier pane) : PVPaneProtocol(pane), m_view(pane) {}
    QWidget* view() override { return m_view.get(); }

private:
    UnbuiltView m_view;
};

} // namespace

// customize is not set here. Calling an empty std::function throws std::bad_function_call, so
// whoever uses this set beyond the source selection must fill it in first.
PVPaneFactory unbuiltPanes() {
    return {
        .sourceSelection = [](auto) { return std::make_shared<UnbuiltSourceSelection>(); },
        .progress = [](auto parent) { return PVProgressController::create(std::move(parent)); },
        .summary =
            [](auto parent) {
                return makeMainQueueOwned<PVSummaryViewController>(std::move(parent));
            },
        .done = [](auto parent) { return makeMainQueueOwned<PVDoneController>(std::move(parent)); },
        .serveAsSource =
            [](auto parent) {
                return MigrationToAnotherDralController::initWithParentController(
                    std::move(parent));
            },
        .update = [](auto) { return std::make_shared<UnbuiltPlain>(PVPaneIdentifier::Update); },
        .restart =
            [](auto parent) { return makeMainQueueOwned<PVRestartController>(std::move(parent)); },
    };
}

PVPaneFactory PVPaneFactory::standard() {
    // The progress, summary, done, serveAsSource and restart entries are taken over as they stand;
    // a change to them above changes the standard set too.
    PVPaneFactory panes = unbuiltPanes();
    panes.sourceSelection =
        [](PVPaneFactory::Parent parent) -> std::shared_ptr<PVSourceSelectionPane> {
        return PVSourceSelectionController::create(std::move(parent));
    };
    panes.customize = [](Parent parent, std::shared_ptr<PVSystem_Client> system,
                         bool shouldReCustomize) -> std::shared_ptr<PVCustomizePane> {
        return PVCustomizeDataController::create(std::move(parent), std::move(system),
                                                 shouldReCustomize);
    };
    panes.update = [](Parent parent) -> std::shared_ptr<PVPaneProtocol> {
        return PVUpdateController::create(std::move(parent));
    };
    return panes;
}

} // namespace portavo
