#include "assistant/PVAssistantIcons.h"

#include "platform/base/Format.h"
#include "platform/files/Files.h"
#include "platform/system/Installation.h"
#include "utils/PVLogging.h"

#include <QPainter>
#include <QSvgRenderer>

namespace portavo {
namespace {

QByteArray iconSource(std::string_view name) {
    const auto source =
        files::read(installation::resource(Path(fmt::format("icons/{}.svg", name))));
    if (!source) {
        PVLogging::error("No icon {}: {}", name, source.error().message());
        return {};
    }
    return QByteArray(source->data(), static_cast<qsizetype>(source->size()));
}

} // namespace

QPixmap assistantPixmap(std::string_view name, int size, qreal devicePixelRatio) {
    QSvgRenderer renderer(iconSource(name));
    if (!renderer.isValid())
        return {};
    const int pixels = qRound(size * devicePixelRatio);
    QPixmap pixmap(pixels, pixels);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    renderer.render(&painter);
    painter.end();
    pixmap.setDevicePixelRatio(devicePixelRatio);
    return pixmap;
}

QIcon assistantIcon(std::string_view name) {
    QIcon icon;
    for (const int size : {16, 32, 64, 128, 256})
        icon.addPixmap(assistantPixmap(name, size, 1.0));
    return icon;
}

} // namespace portavo
