#pragma once

#include "assistant/PVPaneProtocol.h"

#include <functional>
#include <memory>

namespace portavo {

class PVWelcomeController;

/// How the welcome controller makes the controller of a pane when the pane is entered. Each
/// gets its parent weakly, since the parent owns it.
struct PVPaneFactory {
    using Parent = std::weak_ptr<PVWelcomeController>;

    std::function<std::shared_ptr<PVSourceSelectionPane>(Parent)> sourceSelection;
    std::function<std::shared_ptr<PVCustomizePane>(Parent, std::shared_ptr<PVSystem_Client> system,
                                                   bool shouldReCustomize)>
        customize;
    std::function<std::shared_ptr<PVProgressPane>(Parent)> progress;
    std::function<std::shared_ptr<PVPaneProtocol>(Parent)> summary;
    std::function<std::shared_ptr<PVDonePane>(Parent)> done;
    std::function<std::shared_ptr<PVServeAsSourcePane>(Parent)> serveAsSource;
    std::function<std::shared_ptr<PVPaneProtocol>(Parent)> update;
    std::function<std::shared_ptr<PVRestartPane>(Parent)> restart;

    /// The assistant's own panes.
    static PVPaneFactory standard();
};

} // namespace portavo
