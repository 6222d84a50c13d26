#pragma once

#include "assistant/PVWelcomeController.h"

#include <QPointer>

#include <functional>
#include <memory>

class QLabel;
class QRadioButton;
class QVBoxLayout;
class QWidget;

namespace portavo {

/// The welcome pane's view: what the person wants to do, as three role buttons, the one for
/// serving another computer last. Main queue.
class PVWelcomeView {
public:
    using RoleChosen = std::function<void(PVWelcomeController::Role)>;

    /// The setup application hides the role of serving another computer.
    PVWelcomeView(bool isSetupApplication, RoleChosen chosen);
    ~PVWelcomeView();

    QWidget* view() const { return m_view; }
    /// Checks the button of a role, without telling anyone.
    void select(PVWelcomeController::Role role);
    QRadioButton* button(PVWelcomeController::Role role) const;
    QLabel* intentionLabel() const { return m_intentionLabel; }

private:
    QPointer<QWidget> m_view;
    QLabel* m_intentionLabel;
    QVBoxLayout* m_contentStackView;
    QRadioButton* m_migrateFromDralSourcesRadioButton;
    QRadioButton* m_migrateFromWindowsRadioButton;
    QRadioButton* m_migrateToAnotherDralOptionalRadioButton;
};

} // namespace portavo
