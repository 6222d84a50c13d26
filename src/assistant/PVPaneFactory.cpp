#include "assistant/PVPaneFactory.h"

#include "assistant/customize/PVCustomizeDataController.h"
#include "assistant/progress/PVDoneController.h"
#include "assistant/progress/PVMainQueueOwned.h"
#include "assistant/progress/PVProgressController.h"
#include "assistant/progress/PVRestartController.h"
#include "assistant/progress/PVSummaryViewController.h"
#include "assistant/serve/MigrationToAnotherDralController.h"
#include "assistant/source/PVSourceSelectionController.h"
#include "assistant/update/PVUpdateController.h"

namespace portavo {

PVPaneFactory PVPaneFactory::standard() {
    return {
        .sourceSelection = [](Parent parent) -> std::shared_ptr<PVSourceSelectionPane> {
            return PVSourceSelectionController::create(std::move(parent));
        },
        .customize = [](Parent parent, std::shared_ptr<PVSystem_Client> system,
                        bool shouldReCustomize) -> std::shared_ptr<PVCustomizePane> {
            return PVCustomizeDataController::create(std::move(parent), std::move(system),
                                                     shouldReCustomize);
        },
        .progress = [](Parent parent) { return PVProgressController::create(std::move(parent)); },
        .summary =
            [](Parent parent) {
                return makeMainQueueOwned<PVSummaryViewController>(std::move(parent));
            },
        .done =
            [](Parent parent) { return makeMainQueueOwned<PVDoneController>(std::move(parent)); },
        .serveAsSource =
            [](Parent parent) {
                return MigrationToAnotherDralController::initWithParentController(
                    std::move(parent));
            },
        .update = [](Parent parent) -> std::shared_ptr<PVPaneProtocol> {
            return PVUpdateController::create(std::move(parent));
        },
        .restart =
            [](Parent parent) {
                return makeMainQueueOwned<PVRestartController>(std::move(parent));
            },
    };
}

} // namespace portavo
