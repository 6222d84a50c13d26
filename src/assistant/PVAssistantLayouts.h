#pragma once

#include "assistant/PVViewController.h"

#include <map>
#include <string>

namespace portavo {

/// The layouts of the assistant's views by name, which the view controllers are made from. Each
/// control that a controller reaches is named for it: the address sheet's field
/// "connectOtherServer", its message "connectOtherServerStatus", and its buttons
/// "clickConnectOtherOK" and "clickConnectOtherCancel".
const std::map<std::string, PVViewController::Layout, std::less<>>& assistantLayouts();

} // namespace portavo
