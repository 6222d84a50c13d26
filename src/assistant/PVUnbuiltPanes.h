#pragma once

#include "assistant/PVPaneFactory.h"

namespace portavo {

// TODO(assistant): the update and serve-as-source panes are not built yet. These stand in for them
// so that the pane order can be walked, and their pages say plainly that they are not built. None
// of them moves the assistant on by itself or tells the daemon anything. The other panes here are
// the real ones; standard() adds the source selection and the customization.
PVPaneFactory unbuiltPanes();

} // namespace portavo
