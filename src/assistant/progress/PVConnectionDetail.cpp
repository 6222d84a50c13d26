/*
 * Turns a link's fastest mark and measured speed into its status image and subtitle, worked out
 * anew at each call.
 */
#include "assistant/progress/PVConnectionDetail.h"

#include "platform/base/text/Localization.h"

#include <QLocale>

#include <cmath>

namespace portavo {

PVConnectionDetail::PVConnectionDetail(std::string name, double speedRaw)
    : m_name(std::move(name)), m_speedRaw(speedRaw) {}

Icon PVConnectionDetail::connectionIcon() const {
    if (m_fastest)
        return Icon{std::string(availableIcon)};
    if (m_speedRaw > 0)
        return Icon{std::string(partiallyAvailableIcon)};
    return Icon{std::string(unavailableIcon)};
}

std::string PVConnectionDetail::subTitleString() const {
    // The negated test turns away NaN as well as zero and negative speeds.
    if (!(m_speedRaw > 0))
        return {};
    QLocale plain;
    plain.setNumberOptions(QLocale::OmitGroupSeparator);
    // A speed of 41.2 shows as 42 and 0.3 as 1, not 0.
    const auto whole = static_cast<qlonglong>(std::ceil(m_speedRaw));
    return localized("CONN_DETS_SHEET_CONNECTION_SAMPLING_SPEED_DESCRIPTION",
                     plain.toString(whole).toStdString());
}

} // namespace portavo
