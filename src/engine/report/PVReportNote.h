#pragma once

#include "platform/base/queues/Clock.h"

#include <cstdint>
#include <string>
#include <vector>

namespace portavo {

/// One message of the migration report, and the times at which it occurred.
class PVReportNote {
public:
    explicit PVReportNote(std::string message) : m_note(std::move(message)) {}

    void increment() { m_datesSeen.push_back(Date::now()); }

    const std::string& note() const { return m_note; }
    std::uint64_t count() const { return m_datesSeen.size(); }
    const std::vector<Date>& datesSeen() const { return m_datesSeen; }
    std::string description() const;

private:
    std::string m_note;
    std::vector<Date> m_datesSeen;
};

} // namespace portavo
