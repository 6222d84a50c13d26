/*
 * Starts a pane's story afresh, dropping the fragments gathered so far.
 */
#include "assistant/PVPaneProtocol.h"

#include "platform/base/Format.h"

namespace portavo {

void PVPaneProtocol::resetStory() {
    m_story = fmt::format("Pane : {} | Story : ", paneName(m_paneID));
}

} // namespace portavo
