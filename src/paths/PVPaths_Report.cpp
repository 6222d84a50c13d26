#include "paths/PVPaths.h"
#include "paths/PVPathsUserHomeScanner.h"
#include "utils/PVSizeFormatter.h"

#include <fmt/format.h>

#include <cmath>

namespace portavo {

namespace {

struct Figures {
    std::uint64_t size = 0;
    std::uint64_t count = 0;
    std::uint64_t coalescedCount = 0;
};

Figures figuresOf(PVPaths& pather, PVPathCategory category) {
    return {pather.totalSizeOfPathsIn(category), pather.totalCountOfPathsIn(category),
            pather.coalescedUserPathsIn(category).size()};
}

std::string sizeText(std::uint64_t size) {
    return PVSizeFormatter().stringForObjectValue(static_cast<std::int64_t>(size));
}

std::string textOf(const Figures& figures) {
    const auto count = static_cast<double>(figures.count);
    const double reduction =
        figures.count == 0 ? NAN
                           : (count - static_cast<double>(figures.coalescedCount)) / count * 100;
    return fmt::format("{} ({} paths coalesced into {}. {:f}% reduction.)", sizeText(figures.size),
                       PVSizeFormatter::decimalText(figures.count),
                       PVSizeFormatter::decimalText(figures.coalescedCount), reduction);
}

Array textLines(PVPaths& pather) {
    Array lines{
        fmt::format("Scan completed in {:f} seconds.", pather.classificationElapsedTime().count()),
        fmt::format("System Files: {}", textOf(figuresOf(pather, PVPathCategory::System))),
        fmt::format("Incompatible App Paths: {} ({} paths)",
                    sizeText(pather.totalSizeOfIncompatibleAppPaths()),
                    PVSizeFormatter::decimalText(pather.totalCountOfIncompatibleAppPaths()))};
    for (PVPathCategory category : PVPaths::userDataCategories)
        lines.emplace_back(fmt::format("User Files in category \"{}\": {}", nameOf(category),
                                       textOf(figuresOf(pather, category))));
    return lines;
}

Dictionary dictionaryOf(const Figures& figures) {
    return {{"SIZE", figures.size},
            {"NUMBER_PATHS_COALESCED", figures.coalescedCount},
            {"NUMBER_PATHS_TOTAL", figures.count}};
}

Dictionary dictionaryOf(const PVPathsUserHomeScanner& home) {
    Dictionary sizes;
    Dictionary counts;
    const auto enter = [&](const std::string& key, PVSizeAndCount amount) {
        sizes[key] = amount.size;
        counts[key] = amount.count;
    };
    for (const std::string& name : home.allTopLevelContents())
        enter(name, home.sizeAndCountOfDirectory(name));
    enter("__OTHER__", home.sizeAndCountOfDirectory(std::nullopt));
    return {{"sizes", sizes}, {"counts", counts}};
}

Dictionary reportDictionary(PVPaths& pather) {
    Array userFiles;
    for (PVPathCategory category : PVPaths::userDataCategories) {
        Dictionary entry = dictionaryOf(figuresOf(pather, category));
        entry["CATEGORY"] = nameOf(category);
        userFiles.emplace_back(std::move(entry));
    }
    Dictionary homes;
    for (const auto& [home, scanner] : pather.userHomeScanners())
        homes[home.withoutTrailingSlash().string()] = dictionaryOf(*scanner);

    return {{"ELAPSED_TIME", pather.classificationElapsedTime().count()},
            {"SYSTEM_FILES", dictionaryOf(figuresOf(pather, PVPathCategory::System))},
            {"INCOMPATIBLE_SOFTWARE",
             Dictionary{{"SIZE", pather.totalSizeOfIncompatibleAppPaths()},
                        {"NUMBER_PATHS_TOTAL", pather.totalCountOfIncompatibleAppPaths()}}},
            {"USER_FILES", userFiles},
            {"USER_HOME_SIZES", homes}};
}

} // namespace

Array PVPaths::pathingReport(ReportForm form) {
    return form == ReportForm::TextLines ? textLines(*this) : Array(1, reportDictionary(*this));
}

} // namespace portavo
