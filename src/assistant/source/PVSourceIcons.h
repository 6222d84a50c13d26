#pragma once

#include "platform/base/Icon.h"

#include <QPixmap>

#include <optional>
#include <string>

namespace portavo {

class PVSystem_Client;

/// The name of the assistant's icon for a source: a placeholder's own, such as the model of a
/// computer that cannot be a source, else its kind's.
std::string sourceIconName(const PVSystem_Client& system);
/// The picture of a source in the chooser, from the assistant's own icons: by its kind, since the
/// names that the daemon gives most icons are the platform's type names; a placeholder whose own
/// icon is missing is drawn as any that cannot be used. Main queue.
QPixmap sourcePixmap(const PVSystem_Client& system, int size, qreal devicePixelRatio);
/// The picture of a row that is no system, by the icon's name.
QPixmap sourcePixmap(const Icon& icon, int size, qreal devicePixelRatio);

} // namespace portavo
