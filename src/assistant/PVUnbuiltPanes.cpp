#include "assistant/PVUnbuiltPanes.h"

#include "assistant/PVAssistantText.h"
#include "assistant/customize/PVCustomizeDataController.h"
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
    std::unique_ptr<QWidget> m_view;
};

class UnbuiltSourceSelection final : public PVSourceSelectionPane {
public:
    QWidget* view() override { return m_view.get(); }
    std::shared_ptr<PVSystem_Client> finalSystemSelected() const override { return nullptr; }
    void pressedRightButton() override {}
    bool pressedLeftButton() override { return true; }

private:
    UnbuiltView m_view{PVPaneIdentifier::SourceSelection};
};

class UnbuiltProgress final : public PVProgressPane {
public:
    QWidget* view() override { return m_view.get(); }
    bool progressDone() const override { return false; }
    void displayReconfirmQuitAlert() override {}
    void displayConnectionDetailsSheet() override {}
    void displayAlertForLosingSourceDisk(bool) override {}

private:
    UnbuiltView m_view{PVPaneIdentifier::Progress};
};

class UnbuiltPlain final : public PVPaneProtocol {
public:
    explicit UnbuiltPlain(PVPaneIdentifier pane) : PVPaneProtocol(pane), m_view(pane) {}
    QWidget* view() override { return m_view.get(); }

private:
    UnbuiltView m_view;
};

class UnbuiltDone final : public PVDonePane {
public:
    QWidget* view() override { return nullptr; }
    std::string titleText() const override { return localized("UNBUILT_DONE_TITLE"); }
    std::string bodyText() const override {
        return localized("UNBUILT_PANE_TEXT", paneName(PVPaneIdentifier::Done));
    }
    std::string titleSymbol() const override { return "welcome"; }
};

class UnbuiltRestart final : public PVRestartPane {
public:
    QWidget* view() override { return m_view.get(); }
    void restartNow() override {}

private:
    UnbuiltView m_view{PVPaneIdentifier::Restart};
};

class UnbuiltServeAsSource final : public PVServeAsSourcePane {
public:
    QWidget* view() override { return m_view.get(); }
    void pressedRightButton() override {}

private:
    UnbuiltView m_view{PVPaneIdentifier::SourceAwaitingSelection};
};

} // namespace

PVPaneFactory unbuiltPanes() {
    return {
        .sourceSelection = [](auto) { return std::make_shared<UnbuiltSourceSelection>(); },
        .progress = [](auto) { return std::make_shared<UnbuiltProgress>(); },
        .summary = [](auto) { return std::make_shared<UnbuiltPlain>(PVPaneIdentifier::Summary); },
        .done = [](auto) { return std::make_shared<UnbuiltDone>(); },
        .serveAsSource = [](auto) { return std::make_shared<UnbuiltServeAsSource>(); },
        .update = [](auto) { return std::make_shared<UnbuiltPlain>(PVPaneIdentifier::Update); },
        .restart = [](auto) { return std::make_shared<UnbuiltRestart>(); },
    };
}

PVPaneFactory PVPaneFactory::standard() {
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
