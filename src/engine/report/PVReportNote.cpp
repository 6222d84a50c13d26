#include "engine/report/PVReportNote.h"

#include "platform/base/Format.h"

namespace portavo {

std::string PVReportNote::description() const {
    std::string text = fmt::format("\"{}\" occurred {}x", m_note, count());
    std::string_view separator = ": ";
    for (const Date& date : m_datesSeen) {
        text += std::exchange(separator, ", ");
        text += date.formatted("%H:%M:%S");
    }
    return text;
}

} // namespace portavo
