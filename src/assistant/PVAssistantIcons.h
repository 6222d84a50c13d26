#pragma once

#include <QIcon>
#include <QPixmap>

#include <string_view>

namespace portavo {

/// The assistant's own SVG icons from the resources' "icons/", drawn for the screen's pixel
/// ratio so that they stay sharp when scaled. A missing icon is a null pixmap. Main queue.
QPixmap assistantPixmap(std::string_view name, int size, qreal devicePixelRatio);
QIcon assistantIcon(std::string_view name);

} // namespace portavo
