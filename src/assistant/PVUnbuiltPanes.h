#pragma once

#include "assistant/PVPaneFactory.h"

namespace portavo {

// TODO(assistant): the source selection, customize, update and serve-as-source panes are not
// built yet. These stand in for them so that the pane order can be walked, and their pages say
// plainly that they are not built. None of them moves the assistant on by itself or tells the
// daemon anything. The progress, summary, done and restart panes are the real ones.
PVPaneFactory unbuiltPanes();

} // namespace portavo
