#include "copy/PVQuarantineManager.h"

namespace portavo {

void PVQuarantineManager::generateSummaryDocument(const Path&, const std::vector<Error>&) {
    // TODO(upgrades): render the document and mark the folder. Until then there is no document.
}

} // namespace portavo
