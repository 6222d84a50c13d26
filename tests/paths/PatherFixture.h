#pragma once

#include "paths/PVPathGroups.h"
#include "platform/packages/Receipt.h"
#include "service/protocol/PVRequestEnums.h"
#include "support/SampleComputers.h"
#include "support/Testing.h"

namespace portavo::test {

/// The sample computers, and pathers from the old one to the new.
class PatherFixture : public ::testing::Test {
protected:
    static Path onOld(const Path& path) { return SampleComputers::oldRoot() / path; }

    static void addPackage(std::string identifier, std::vector<std::string_view> groups,
                           const std::vector<Path>& files, Path prefix = {}) {
        packages::Receipt receipt{
            std::move(identifier), {groups.begin(), groups.end()}, std::move(prefix)};
        must(receipt.write(onOld(packages::standardReceiptsFolder), files));
    }

    std::shared_ptr<PVPaths> makePather(PVRequestType type = PVRequestType::Traditional) {
        const auto source = computers.oldSystem();
        return PVPaths::create(source, computers.newSystem(), type);
    }

    /// The groupings whose copiers would carry the item along.
    static std::vector<PVPathGrouping> groupingsOf(const Path& path, PVPaths& pather) {
        std::vector<PVPathGrouping> groupings;
        for (PVPathGrouping grouping : allPathGroupings) {
            if (PVPaths::isPathContainedInPathList(
                    path, PVPathGroups::coalescedPathsForGrouping(grouping, pather)))
                groupings.push_back(grouping);
        }
        return groupings;
    }

    SampleComputers computers;
};

} // namespace portavo::test
