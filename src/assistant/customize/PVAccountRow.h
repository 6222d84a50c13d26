#pragma once

#include <string>

class QFrame;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace portavo {

/// One account in the sheets' lists: its icon, its name above a greyed status line, and a button
/// at the end, which the row takes over. Main queue.
QFrame* accountRow(const std::string& name, const std::string& status, QPushButton* button);

/// Makes `table` the framed, scrolling list that holds such rows, and answers the layout to insert
/// them into, before its closing stretch. Main queue.
QVBoxLayout* makeAccountTable(QScrollArea& table, const std::string& accessibleName);

/// Empties a list that `makeAccountTable` made, keeping its closing stretch. Main queue.
void clearAccountRows(QVBoxLayout& rows);

} // namespace portavo
