#pragma once

#include "utils/PVAnalyticsManager.h"

namespace portavo::test {

/// Keeps the last analytics event of each name, in place of the file.
class RecordedAnalytics final : public PVAnalyticsManager {
public:
    static std::shared_ptr<RecordedAnalytics> install() {
        auto analytics = std::make_shared<RecordedAnalytics>();
        replace(analytics);
        return analytics;
    }

    /// None if there has been no such event.
    Value event(std::string_view name) const { return lookUp(m_events.get(), name); }

private:
    void record(std::string_view event, const Dictionary& payload) override {
        m_events.with([&](Dictionary& events) { put(events, event, payload); });
    }

    Guarded<Dictionary> m_events;
};

} // namespace portavo::test
