#include "engine/request/PVMigrationRequest.h"

#include "engine/PVEnumNameTransformers.h"
#include "paths/PVPathGrouping.h"
#include "platform/base/Format.h"
#include "sources/PVSystem_Daemon.h"
#include "utils/PVSizeFormatter.h"

#include <cmath>

namespace portavo {
namespace {

constexpr std::uint64_t mebibyte = 1 << 20;

std::string flagLine(std::string_view name, bool flag) {
    return fmt::format("{} = {}\n", name, flag ? "Yes" : "No");
}

std::string paragraph(std::string_view heading, const auto& content) {
    return fmt::format("{}:\n{}\n\n", heading, content);
}

std::string timeSpanText(Seconds duration) {
    const long long seconds = std::llround(duration.count());
    return fmt::format("{:02}:{:02}:{:02}", seconds / 3600, seconds / 60 % 60, seconds % 60);
}

/// How the summary shows the figures of one info dictionary. What it does not dress is shown as it
/// stands.
struct InfoStyle {
    bool durationAsTimeSpan = false;
    /// The unit of the size shown as a byte count, or none to show the number itself.
    std::optional<std::uint64_t> sizeUnit{};
    bool rateInMegabytesPerSecond = false;
};

constexpr InfoStyle overallStyle{true, mebibyte, true};
constexpr InfoStyle pathingStyle{.durationAsTimeSpan = true};
constexpr InfoStyle applicationsStyle{.sizeUnit = 1};
constexpr InfoStyle homeDirectoriesStyle{true, 1};

std::string infoLines(const std::optional<PVMigrationInfo>& info, const InfoStyle& style) {
    std::string lines;
    if (!info)
        return lines;
    if (const auto duration = info->duration) {
        lines += fmt::format("{} : {}\n", PVREQUEST_DURATION_KEY,
                             style.durationAsTimeSpan ? timeSpanText(*duration)
                                                      : fmt::format("{}", duration->count()));
    }
    if (const auto size = info->size) {
        const std::string shown =
            style.sizeUnit
                ? PVSizeFormatter::byteCountText(static_cast<std::int64_t>(*size * *style.sizeUnit))
                : fmt::format("{}", *size);
        lines += fmt::format("{} : {}\n", PVREQUEST_SIZE_KEY, shown);
    }
    if (const auto rate = info->rate) {
        lines += fmt::format("{} : {}{}\n", PVREQUEST_RATE_KEY, *rate,
                             style.rateInMegabytesPerSecond ? " MB/second" : "");
    }
    return lines;
}

/// A run after the restart may have no source.
struct SourceFacts {
    std::optional<std::string> type;
    std::optional<std::string> version;
    std::optional<std::string> modelID;
    std::optional<std::string> transferMedium;
};

SourceFacts factsOf(const PVSystem_Daemon* source) {
    if (!source)
        return {};
    return {source->getTypeDescription(), source->getVersionDescription(), source->modelID(),
            source->getTransferMediumDescription()};
}

Value primaryIdentifierOf(const std::shared_ptr<PVSystem_Daemon>& system) {
    const auto identifier = system ? system->primaryIdentifier() : std::nullopt;
    return identifier ? identifier->toValue() : Value();
}

} // namespace

std::string PVMigrationRequest::description() const {
    std::string text = fmt::format("\n=== Portavo Request ===\n{}\n\n", sourceSystem.get());
    text += fmt::format("State: {}\n", PVRequestStateTransformer::name(state.get()));
    text += fmt::format("Type: {}\n\n", PVRequestTypeTransformer::name(type.get()));
    text +=
        fmt::format("Originating application: {}\n\n",
                    PVRequestOriginatingApplicationTransformer::name(originatingApplication.get()));

    const std::vector<PVUserEntry> entries = userEntries();
    text += fmt::format("{} user(s) to Migrate : \n", entries.size());
    for (const PVUserEntry& entry : entries)
        text += entry.description() + "\n";

    text += fmt::format("FileGroupings = {}\n", Value::arrayOf(fileGroupingPaths()));
    text += flagLine("copiesNetworkSettings", copiesNetworkSettings.get());
    text += flagLine("copiesTimeZoneSettings", copiesTimeZoneSettings.get());
    text += flagLine("copiesMachineSettings", copiesMachineSettings.get());
    text += flagLine("copiesHomeDirectories", copiesHomeDirectories.get());
    text += flagLine("copiesUsers", copiesUsers.get());
    text += fmt::format("Incompatible Apps = {}\n", Value(incompatibleApps.get()));
    return text + "=== End ===\n";
}

std::string PVMigrationRequest::descriptionPostMigration() const {
    const auto source = sourceSystem.get();
    const SourceFacts facts = factsOf(source.get());

    std::string text = "\n=== Portavo Summary ===\n\n--- 1. Results ---\n";
    text += paragraph("Final result", hasFatalError.get() ? "Failure" : "Successful");
    text += paragraph("Error messages", Value::arrayOf(messages()));

    text += fmt::format("\n--- 2. Source details ---\nSource System:\n{}\n", source);
    text += paragraph("Source System OS Type", PVRequestTypeTransformer::name(type.get()));
    text += paragraph("Source System Type", facts.type);
    text += paragraph("Source System OS Version", facts.version);
    text += paragraph("Source System Model ID", facts.modelID);

    text += "\n--- 3. Medium of transfer ---\n";
    text += paragraph("Transfer medium", facts.transferMedium);

    text += "\n--- 4. Other overall Migration info ---\n";
    text +=
        paragraph("Originating application",
                  PVRequestOriginatingApplicationTransformer::name(originatingApplication.get()));
    text += fmt::format("State:\n{} -> {}", PVRequestStateTransformer::name(state.get()),
                        PVRequestStateTransformer::name(nextState()));
    text += "\n\nOther info:\n" + infoLines(overallMigrationInfo.get(), overallStyle);
    text += "\nPathing info:\n" + infoLines(pathingInfo.get(), pathingStyle);
    text += "\nApplications copy info:\n" + infoLines(applicationsInfo.get(), applicationsStyle);
    text += "\nHome directories copy info:\n" +
            infoLines(homeDirectoriesInfo.get(), homeDirectoriesStyle);
    return text + "=== End ===\n";
}

Dictionary PVMigrationRequest::dictionaryDescription() const {
    Dictionary summary{
        {"machine", copiesMachineSettings.get()},
        {"network", copiesNetworkSettings.get()},
        {"usersstep", copiesUsers.get()},
        {"applications", copiesFileGrouping(PVPathGrouping::Applications)},
        {"systemsettings", copiesFileGrouping(PVPathGrouping::Settings)},
        {"printers", copiesFileGrouping(PVPathGrouping::Printers)},
        {"otherfiles", copiesFileGrouping(PVPathGrouping::OtherFiles)},
    };
    if (Array users = securitySanitizedUsers(); !users.empty())
        put(summary, "users", std::move(users));
    put(summary, "source", primaryIdentifierOf(sourceSystem.get()));
    put(summary, "target", primaryIdentifierOf(targetSystem.get()));
    return summary;
}

} // namespace portavo
