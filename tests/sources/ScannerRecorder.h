#pragma once

#include "sources/PVSystem_Daemon.h"
#include "sources/scanner/PVSystemScanner.h"
#include "sources/scanner/PVSystemScanner_DiscoveryPlugin.h"
#include "support/Testing.h"

#include <algorithm>

namespace portavo::test {

inline PVSystemScanner& scanner() {
    return PVSystemScanner::sharedScanner();
}

/// Notes what a listener of the scanner hears, as lines like "added <primary identifier>".
class ScannerRecorder final : public PVSystemScannerChangesProtocol {
public:
    using System = PVSystemScanner::System;

    /// A listener that overrides only what it needs.
    struct Silent : PVSystemScannerChangesProtocol {
        void systemScannerAddedSystem(const System&) override {}
        void systemScannerRemovedSystem(const System&) override {}
        void systemScannerSystemChanged(const std::string&, const System&) override {}
    };

    /// Returns after the replay.
    static std::shared_ptr<ScannerRecorder> listening() {
        auto recorder = std::make_shared<ScannerRecorder>();
        scanner().addNewSystemChangesListener(recorder);
        scanner().updateScannerState();
        return recorder;
    }

    std::vector<std::string> take() { return m_events.exchange({}); }
    bool hears(const std::string& event) const {
        return eventually([&] { return std::ranges::count(m_events.get(), event) > 0; });
    }

private:
    void systemScannerAddedSystem(const System& system) override { note("added", system); }
    void systemScannerRemovedSystem(const System& system) override { note("removed", system); }
    void systemScannerSystemChanged(const std::string& key, const System& system) override {
        note(key, system);
    }
    void systemScannerRequestsHighlightOfSystem(const System& system) override {
        note("highlight", system);
    }
    void note(std::string_view event, const System& system) {
        const std::string line = fmt::format("{} {}", event, system->primaryIdentifier());
        m_events.with([&](auto& events) { events.push_back(line); });
    }

    Guarded<std::vector<std::string>> m_events;
};

} // namespace portavo::test
