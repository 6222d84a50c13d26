/*
 * Gives the state column its text, sorting rows as the name column does: a dated backup first,
 * then a system, else nothing. A dated backup shows its local time of day; a system shows its
 * localized state, greyed when ineligible.
 */
#include "assistant/source/PVSelectSourceDetailDisplayStateTransformer.h"

#include "assistant/PVAssistantText.h"
#include "service/client/PVSystem_Client.h"

#include <QLocale>

namespace portavo {

std::string PVSelectSourceDetailDisplayStateTransformer::timeLabel(Date backupDate) {
    const QDateTime moment =
        QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(backupDate.secondsSince1970 * 1000));
    // Uses the same label format as the name column, with the day's slot left empty and the time
    // in the date's slot.
    return localized("BACKLORE_DATED_BACKUP_LABEL", "",
                     QLocale().toString(moment.time(), QLocale::LongFormat).toStdString());
}

std::optional<PVGreyableText> PVSelectSourceDetailDisplayStateTransformer::transformedValue(
    const std::optional<PVSourceRowObject>& row) {
    if (!row)
        return std::nullopt;
    if (const Dictionary* entry = datedBackupOf(*row)) {
        const auto found = entry->find("backup_date");
        const auto date = found == entry->end() ? std::nullopt : found->second.asDate();
        return PVGreyableText{date ? timeLabel(*date) : ""};
    }
    const auto system = systemOf(*row);
    if (!system)
        return std::nullopt;
    // A refused or failed system's state is the key of its reason: the row shows the words.
    return PVGreyableText{localized(system->displayState().value_or("")), system->ineligible()};
}

} // namespace portavo
