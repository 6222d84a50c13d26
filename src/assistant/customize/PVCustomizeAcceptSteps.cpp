#include "assistant/customize/PVCustomizeAcceptSteps.h"

namespace portavo {

PVCustomizeAcceptSteps PVCustomizeAcceptSteps::standard() {
    // TODO(assistant): the password tab, the name-conflict sheet and the disk-encryption step
    // are not built yet. Until they are, the accept sequence stops before the first of them and
    // nothing is submitted.
    return {};
}

} // namespace portavo
