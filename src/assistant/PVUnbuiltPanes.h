#pragma once

#include "assistant/PVPaneFactory.h"

namespace portavo {

// TODO(network): the serve-as-source pane is not built yet. This stands in for it so that the pane
// order can be walked, and its page says plainly that it is not built; it neither moves the
// assistant on by itself nor tells the daemon anything. The other panes here are the real ones;
// standard() adds the source selection, the customization and the update.
PVPaneFactory unbuiltPanes();

} // namespace portavo
