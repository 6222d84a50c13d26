/*
 * Lays out the welcome question above three radio buttons and reports a click as a role. Each role
 * is its button's integer id in the group, so a click arrives as that number and is cast back
 * before the callback gets it. Only clicks are reported: select() changes the checked button
 * silently.
 */
#include "assistant/PVWelcomeView.h"

#include "assistant/PVAssistantText.h"

#include <QButtonGroup>
#include <QLabel>
#include <QRadioButton>
#include <QVBoxLayout>
#include <QWidget>

namespace portavo {

PVWelcomeView::PVWelcomeView(bool isSetupApplication, RoleChosen chosen) : m_view(new QWidget) {
    using Role = PVWelcomeController::Role;
    m_contentStackView = new QVBoxLayout(m_view);
    m_contentStackView->setContentsMargins(0, 0, 0, 0);
    m_contentStackView->setSpacing(8);

    m_intentionLabel = plainLabel(localized("WELCOME_WHAT_IS_YOUR_INTENTION"));
    m_contentStackView->addWidget(m_intentionLabel);
    m_contentStackView->addSpacing(12);

    auto* group = new QButtonGroup(m_view);
    const auto makeButton = [&](std::string_view key, Role role) {
        auto* button = new QRadioButton(qtext(localized(key)));
        button->setAccessibleName(button->text());
        // Qt picks an id of its own when given -1, so no role used here may have that value, or
        // the cast back would yield another one.
        group->addButton(button, static_cast<int>(role));
        m_contentStackView->addWidget(button);
        return button;
    };
    m_migrateFromDralSourcesRadioButton =
        makeButton("WELCOME_MIGRATE_FROM_DRAL_SOURCES_BUTTON_TITLE", Role::FromDralSources);
    m_migrateFromWindowsRadioButton =
        makeButton("WELCOME_MIGRATE_FROM_WINDOWS_BUTTON_TITLE", Role::FromWindows);
    m_migrateToAnotherDralOptionalRadioButton =
        makeButton("WELCOME_MIGRATE_TO_ANOTHER_DRAL_BUTTON_TITLE", Role::ToAnotherDral);
    // The button is hidden, not left out, so button(ToAnotherDral) answers a button in the setup
    // application too.
    m_migrateToAnotherDralOptionalRadioButton->setVisible(!isSetupApplication);
    m_contentStackView->addStretch();

    m_migrateFromDralSourcesRadioButton->setChecked(true);
    QObject::connect(group, &QButtonGroup::idClicked, m_view,
                     [chosen = std::move(chosen)](int role) { chosen(static_cast<Role>(role)); });
}

PVWelcomeView::~PVWelcomeView() {
    // A Qt parent may have deleted the widget first; the QPointer is then null and nothing is
    // deleted twice.
    delete m_view.data();
}

// None has no button, so selecting it keeps the current check.
void PVWelcomeView::select(PVWelcomeController::Role role) {
    if (QRadioButton* chosen = button(role))
        chosen->setChecked(true);
}

QRadioButton* PVWelcomeView::button(PVWelcomeController::Role role) const {
    switch (role) {
    case PVWelcomeController::Role::FromDralSources:
        return m_migrateFromDralSourcesRadioButton;
    case PVWelcomeController::Role::FromWindows:
        return m_migrateFromWindowsRadioButton;
    case PVWelcomeController::Role::ToAnotherDral:
        return m_migrateToAnotherDralOptionalRadioButton;
    case PVWelcomeController::Role::None:
        break;
    }
    return nullptr;
}

} // namespace portavo
