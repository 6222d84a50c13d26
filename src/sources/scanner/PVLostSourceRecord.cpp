/*
 * Formats the record as one line of text, the parent's identifiers in braces of their own.
 */
#include "sources/scanner/PVLostSourceRecord.h"

#include "platform/base/Format.h"

namespace portavo {

std::string PVLostSourceRecord::description() const {
    // Doubled braces print as one: of the five that close the format, the first ends a
    // placeholder.
    return fmt::format("{{Lost = {}; LongTermID = {}; MountPoint = {}; IsLatestBackup = {}; "
                       "ParentInfo = {{LongTermID = {}; ExLongTermID = {}; "
                       "GrandParentLongTermID = {}; GreatGrandParentLongTermID = {}}}}}",
                       lost, longTermID, mountPoint, isLatestBackup, parentInfo.longTermID,
                       parentInfo.exLongTermID, parentInfo.grandParentLongTermID,
                       parentInfo.greatGrandParentLongTermID);
}

} // namespace portavo
