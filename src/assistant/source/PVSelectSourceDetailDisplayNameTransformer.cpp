/*
 * Turns a row into the text of the name column, trying a dated backup first and a system second;
 * no row, or a row that is neither, gives nothing. Dated backups go through datedLabel(), which
 * compares calendar days and not elapsed hours.
 */
#include "assistant/source/PVSelectSourceDetailDisplayNameTransformer.h"

#include "assistant/PVAssistantText.h"
#include "service/client/PVSystem_Client.h"
#include "service/client/systems/PVSystem_Client_BackloreBased.h"

#include <QLocale>

namespace portavo {

std::string PVSelectSourceDetailDisplayNameTransformer::datedLabel(Date backupDate,
                                                                   const QDateTime& now) {
    const QDate today = now.date();
    const QDate day =
        QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(backupDate.secondsSince1970 * 1000))
            .date();
    // One calendar day back: on the day after a 23-hour day, 86400 seconds reach two days back.
    const QDate yesterday = today.addDays(-1);
    // Exactly one of these two gets filled. At 00:10, a backup made 20 minutes earlier at 23:50
    // counts as yesterday; a day in the future gets the full date.
    std::string prefix;
    std::string date;
    if (day == today)
        prefix = localized("DAY_IS_TODAY");
    else if (day == yesterday)
        prefix = localized("DAY_WAS_YESTERDAY");
    else
        date = QLocale().toString(day, QLocale::LongFormat).toStdString();
    return localized("BACKLORE_DATED_BACKUP_LABEL", prefix, date);
}

std::optional<PVGreyableText> PVSelectSourceDetailDisplayNameTransformer::transformedValue(
    const std::optional<PVSourceRowObject>& row) {
    if (!row)
        return std::nullopt;
    if (const Dictionary* entry = datedBackupOf(*row)) {
        const auto found = entry->find("backup_date");
        const auto date = found == entry->end() ? std::nullopt : found->second.asDate();
        // An entry without a usable date still gets a cell, with empty text.
        return PVGreyableText{date ? datedLabel(*date, QDateTime::currentDateTime()) : ""};
    }
    const auto system = systemOf(*row);
    if (!system)
        return std::nullopt;
    if (std::dynamic_pointer_cast<PVSystem_Client_BackloreBased>(system)) {
        // Without a volume name this falls through to the plain display name below.
        if (const auto volume = system->volumeName())
            return PVGreyableText{
                fmt::format("{} ({})", system->systemName().value_or(""), *volume),
                system->ineligible()};
    }
    return PVGreyableText{system->displayName()};
}

} // namespace portavo
