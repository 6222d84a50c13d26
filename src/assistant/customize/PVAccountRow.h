#pragma once

#include <string>

class QFrame;
class QPushButton;

namespace portavo {

/// One account in the sheets' lists: its icon, its name above a greyed status line, and a button
/// at the end, which the row takes over. Main queue.
QFrame* accountRow(const std::string& name, const std::string& status, QPushButton* button);

} // namespace portavo
