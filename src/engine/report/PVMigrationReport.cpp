#include "engine/report/PVMigrationReport.h"

#include "engine/PVEnumNameTransformers.h"
#include "engine/manager/PVManager.h"
#include "engine/request/PVMigrationRequest.h"
#include "platform/base/Format.h"
#include "platform/files/Files.h"
#include "platform/system/SystemVariant.h"
#include "sources/PVSystem_Daemon.h"

#include <algorithm>

namespace portavo {
namespace {

constexpr std::size_t ruleLength = 35;

thread_local std::shared_ptr<PVMigrationActivity> activityOfThisThread;

std::string activitiesSection(const std::vector<std::shared_ptr<PVMigrationActivity>>& activities) {
    std::string text = fmt::format("\nActivities ({}):\n", activities.size());
    if (activities.empty())
        text += "No activities.\n";
    Seconds total{};
    for (const auto& activity : activities) {
        text += activity->description() + "\n";
        total += activity->activityLength();
    }
    return text + fmt::format("Total Time: {:.2f}s\n", total.count());
}

std::string notesSection(const std::map<std::string, PVReportNote>& notes) {
    std::string text = fmt::format("\nNotes ({}):\n", notes.size());
    if (notes.empty())
        text += "No notes.\n";
    for (const auto& [message, note] : notes)
        text += fmt::format(" - {}\n", note);
    return text;
}

std::string fileLabel(PVRequestState state) {
    switch (state) {
    case PVRequestState::PostReboot:
        return "PostReboot";
    case PVRequestState::AwaitingReboot:
        return "AwaitingReboot";
    default:
        return PVRequestStateTransformer::name(state);
    }
}

std::string progressTable(const std::vector<PVProgressEntry>& entries) {
    std::string text =
        "Time, Percent Complete, Time Remaining (seconds), Transfer Rate (bytes per second)\n";
    for (const PVProgressEntry& entry : entries)
        text += fmt::format("{}, {:.2f}, {:.2f}, {:.2f}\n", entry.date.formatted("%b %d %H:%M:%S"),
                            entry.percentComplete, entry.timeRemaining.count(), entry.transferRate);
    return text;
}

} // namespace

PVMigrationReport& PVMigrationReport::sharedReport() {
    static PVMigrationReport& report = *new PVMigrationReport;
    return report;
}

void PVMigrationReport::setMigrationRequest(std::shared_ptr<PVMigrationRequest> request) {
    m_request.set(std::move(request));
}

void PVMigrationReport::note(const std::string& message) {
    m_notes.with(
        [&](auto& notes) { notes.try_emplace(message, message).first->second.increment(); });
}

void PVMigrationReport::addActivity(std::shared_ptr<PVMigrationActivity> activity) {
    activityOfThisThread = activity;
    m_activities.with([&](auto& activities) {
        if (std::ranges::find(activities, activity) == activities.end())
            activities.push_back(std::move(activity));
    });
}

std::shared_ptr<PVMigrationActivity> PVMigrationReport::currentActivity() {
    return activityOfThisThread;
}

void PVMigrationReport::recordProgressPercentComplete(double percentComplete, Seconds timeRemaining,
                                                      double transferRate) {
    m_sampling.with([&](Sampling& sampling) {
        if (!sampling.latest)
            sampling.timer = Timer::repeating(
                Queue::serial("com.quinvo.korlane.report.progress"), 1s, [this] { takeSample(); },
                0s);
        sampling.latest = {.timeRemaining = timeRemaining,
                           .transferRate = transferRate,
                           .percentComplete = percentComplete};
    });
}

void PVMigrationReport::takeSample() {
    m_sampling.with([](Sampling& sampling) {
        if (!sampling.timer.isActive())
            return;
        sampling.latest->date = Date::now();
        sampling.entries.push_back(*sampling.latest);
    });
}

std::vector<PVProgressEntry> PVMigrationReport::progressEntries() const {
    return m_sampling.with([](const Sampling& sampling) { return sampling.entries; });
}

Result<void> PVMigrationReport::saveProgressReport() {
    m_sampling.with([](Sampling& sampling) { sampling.timer.cancel(); });
    if (!SystemVariant::shared()->hasInternalDiagnostics(migrationSubsystem))
        return {};

    const auto history = PVManager::sharedManager().historyPathForCurrentRequestOnTarget();
    if (!history)
        return fail(PlatformError::Unavailable, "The request has no history folder");
    const auto request = migrationRequest();
    const std::string label = fileLabel(request ? request->state.get() : PVRequestState::Unknown);
    return files::write(*history / fmt::format("ProgressReport{}.csv", label),
                        progressTable(progressEntries()));
}

std::string PVMigrationReport::description() const {
    const std::string rule(ruleLength, '#');
    std::string text = fmt::format("\n{}\n\nMigration Report:\n\n", rule);
    if (const auto request = migrationRequest())
        text +=
            fmt::format("UUID: {}\nSource System:\n{}\nTarget System:\n{}\n", request->uuid.get(),
                        request->sourceSystem.get(), request->targetSystem.get());
    return text + activitiesSection(activities()) + notesSection(notes()) + "\n" + rule;
}

} // namespace portavo
