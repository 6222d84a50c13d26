/*
 * Turns callbacks of a migration into data that a test can compare. Most callbacks become a line
 * of text in `events`, while state changes and completions keep their values in lists of their
 * own, so the order between the three lists is not recorded. Each list has its own guard, and
 * callbacks may come from several threads.
 */
#pragma once

#include "platform/base/Format.h"
#include "platform/base/Guarded.h"
#include "service/protocol/MigrationProgressEventsListener.h"
#include "service/protocol/PVRequestEnums.h"

namespace portavo::test {

/// Writes down the engine's events, one short line for each. Thread-safe.
class RecordingListener : public MigrationProgressEventsListener {
public:
    struct Completion {
        PVRequestState from;
        PVRequestState to;
        std::vector<Error> messages;
    };

    Guarded<std::vector<std::string>> events;
    Guarded<std::vector<PVEngineState>> states;
    Guarded<std::vector<Completion>> completions;

    void engineStartedWithRequestUUID(const std::string&, PVRequestType) override {
        add("started");
    }
    void engineProcessingText(const PVProcessingText& text) override {
        add(fmt::format("text {} / {}", text.text, text.subText));
    }
    void enginePercentDone(std::optional<double> percent) override {
        add(fmt::format("percent {:.0f}", percent));
    }
    // Rounded to whole numbers, so small changes do not show: 12.4 minutes become "minutes 12".
    void engineMinutesRemaining(double minutes, std::optional<double> rate) override {
        add(fmt::format("minutes {:.0f} at {:.0f}", minutes, rate));
    }
    // Leaves no trace in any list, so a test cannot tell whether it was called.
    void engineProgressUpdate(const PVEngineProgressStatus&) override {}
    // Arguments are joined by commas without spaces: key "copy" with "3" and "10" gives "status
    // copy 3,10".
    void engineStatus(const std::string& key, const std::vector<std::string>& arguments) override {
        add(fmt::format("status {} {}", key, fmt::join(arguments, ",")));
    }
    void wirelessAccessPointCreated(const std::string& name, const std::string&) override {
        add("hosting " + name);
    }
    void associatedWithWirelessNetwork(bool associated) override {
        add(fmt::format("associated {}", associated));
    }
    void attemptingWirelessNetworkSwitch(bool attempting, bool manual) override {
        add(fmt::format("switching {} manual {}", attempting, manual));
    }
    void engineStateChanged(PVEngineState state) override {
        states.with([&](auto& all) { all.push_back(state); });
    }
    void migrationRequestCompletedState(PVRequestState from, PVRequestState to,
                                        const std::vector<Error>& messages) override {
        completions.with([&](auto& all) { all.push_back({from, to, messages}); });
    }

private:
    void add(std::string event) {
        events.with([&](auto& all) { all.push_back(std::move(event)); });
    }
};

} // namespace portavo::test
