#pragma once

#include "assistant/PVPaneIdentifier.h"

#include <memory>
#include <string>

class QWidget;

namespace portavo {

class PVSystem_Client;

/// What the welcome controller asks of every pane controller it owns. The welcome controller
/// makes one when its pane is entered and is its parent; all calls come on the main queue.
///
/// A pane keeps a story, a diagnostic diary that starts "Pane : <name> | Story : " and gathers
/// fragments that begin with " | ". Its description is the story.
class PVPaneProtocol {
public:
    explicit PVPaneProtocol(PVPaneIdentifier pane) : m_paneID(pane) { resetStory(); }
    virtual ~PVPaneProtocol() = default;

    PVPaneIdentifier paneID() const { return m_paneID; }
    /// The content of the pane's page; owned by the controller, and outlives any template.
    virtual QWidget* view() = 0;
    /// The pane is left: it lets go of its observations, timers and clients, and whatever it has
    /// pending no longer moves the assistant.
    virtual void exitingThisPane() {}
    /// Around the page being shown; the host calls them through the welcome controller.
    virtual void viewWillAppear() {}
    virtual void viewDidAppear() {}
    virtual void viewWillDisappear() {}

    const std::string& paneStory() const { return m_story; }
    void updatePaneStory(std::string_view fragment) { m_story += fragment; }
    void resetStory();
    std::string description() const { return m_story + "\n"; }

private:
    PVPaneIdentifier m_paneID;
    std::string m_story;
};

/// Pane 2: the choice of source.
class PVSourceSelectionPane : public PVPaneProtocol {
public:
    PVSourceSelectionPane() : PVPaneProtocol(PVPaneIdentifier::SourceSelection) {}
    /// The source that the chooser has confirmed; null until then.
    virtual std::shared_ptr<PVSystem_Client> finalSystemSelected() const = 0;
    virtual void pressedRightButton() = 0;
    /// True when it has nothing left to unwind, so that Back may leave the pane.
    virtual bool pressedLeftButton() = 0;
};

/// Pane 3: the choice of what to bring. It calls proceedToNextPane() once its customization is
/// ready, and never after exitingThisPane().
class PVCustomizePane : public PVPaneProtocol {
public:
    PVCustomizePane() : PVPaneProtocol(PVPaneIdentifier::Customize) {}
    /// May press Continue itself before it answers; it then answers false.
    virtual bool canProceed() = 0;
    virtual bool isCollectingPasswords() const = 0;
    virtual void pressedLeftButton() = 0;
    /// Sends the request that it held back for the host's terms, if it holds one.
    virtual void submitRequest() = 0;
    virtual void displayAlertForLosingSourceDisk(bool lost) = 0;
};

/// Pane 4: the migration as it runs.
class PVProgressPane : public PVPaneProtocol {
public:
    PVProgressPane() : PVPaneProtocol(PVPaneIdentifier::Progress) {}
    virtual bool progressDone() const = 0;
    virtual void displayReconfirmQuitAlert() = 0;
    virtual void displayConnectionDetailsSheet() = 0;
    virtual void displayAlertForLosingSourceDisk(bool lost) = 0;
};

/// Pane 6: the end of the run. Its page has no content view.
class PVDonePane : public PVPaneProtocol {
public:
    PVDonePane() : PVPaneProtocol(PVPaneIdentifier::Done) {}
    virtual std::string titleText() const = 0;
    virtual std::string bodyText() const = 0;
    /// The name of one of the assistant's icons.
    virtual std::string titleSymbol() const = 0;
};

/// Pane 9: the restart that finishes the migration. exitingThisPane() stops its count-down.
class PVRestartPane : public PVPaneProtocol {
public:
    PVRestartPane() : PVPaneProtocol(PVPaneIdentifier::Restart) {}
    virtual void restartNow() = 0;
};

/// Pane 7: this computer serves as the source of another.
class PVServeAsSourcePane : public PVPaneProtocol {
public:
    PVServeAsSourcePane() : PVPaneProtocol(PVPaneIdentifier::SourceAwaitingSelection) {}
    virtual void pressedRightButton() = 0;
};

} // namespace portavo
