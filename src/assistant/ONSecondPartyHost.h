#pragma once

#include "assistant/PVPaneIdentifier.h"

#include <functional>
#include <string>

namespace portavo {

/// The application that shows the assistant's pages and owns its three buttons. Only the welcome
/// controller calls it, on the main queue, except captureVestigo() (a worker) and restart() (any
/// thread).
///
/// Each button shows the last title and state set; a press runs a copy of its last action on the
/// main queue. After secondPartyHasNewTemplate() the host reads the controller's templateView()
/// again, which sets the buttons, and shows it.
///
/// The optional operations answer false when the host does not offer them, and the caller then
/// goes on as the Parts of the host say it must without them.
class ONSecondPartyHost {
public:
    using Action = std::function<void()>;

    virtual ~ONSecondPartyHost() = default;

    virtual void setAssistantPreviousButtonTitle(const std::string& title) = 0;
    virtual void setAssistantPreviousButtonEnabled(bool enabled) = 0;
    virtual void setAssistantPreviousButtonAction(Action action) = 0;
    virtual void setAssistantNextButtonTitle(const std::string& title) = 0;
    virtual void setAssistantNextButtonEnabled(bool enabled) = 0;
    virtual void setAssistantNextButtonAction(Action action) = 0;
    /// Empty while hidden.
    virtual void setAssistantAlternateButtonTitle(const std::string& title) = 0;
    virtual void setAssistantAlternateButtonHidden(bool hidden) = 0;
    virtual void setAssistantAlternateButtonAction(Action action) = 0;
    /// The current pane changed: read templateView() again.
    virtual void secondPartyHasNewTemplate() = 0;

    // Optional.

    virtual bool quitMigration() { return false; }
    /// Answered with updateCapturingVestigoProgressPercent() and completedCapturingVestigo().
    virtual bool captureVestigo() { return false; }
    /// Answered with returnFromSideTrip().
    virtual bool sideTripTo(PVSideTrip /*trip*/) { return false; }
    virtual bool writeCookiesBeforeUpdating() { return false; }
    virtual bool revertCookiesWrittenPreemptivelyBeforeUpdating() { return false; }
    virtual bool writeCookiesBeforeRestarting() { return false; }
    virtual bool consumeMigrationOndraCookie() { return false; }
    virtual bool restart() { return false; }
    virtual bool migrationPerformedThroughANetworkingMode(bool /*networking*/) { return false; }
};

} // namespace portavo
