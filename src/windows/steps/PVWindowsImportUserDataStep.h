#pragma once

#include "engine/PVMigrationEngineStep.h"
#include "engine/request/PVUserEntry.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace portavo {

class PVWindowsDralPathMapper;

/// In the post-process phase, hands each migrated PC user's import parameters and the run's path
/// mapper to the per-user helper, running as that user, and then adds the wireless networks that
/// the user had saved on the PC. Each import blocks the engine's queue until the helper answers.
///
/// A user whose account was not made is skipped. Threading is that of every step.
class PVWindowsImportUserDataStep final : public PVMigrationEngineStep {
public:
    PVWindowsImportUserDataStep(std::weak_ptr<PVMigrateEngine> engine,
                                std::shared_ptr<PVWindowsDralPathMapper> pathMap);

    std::string_view className() const override { return "PVWindowsImportUserDataStep"; }
    /// Registers the import phase.
    Result<void> prepare() override;
    Result<void> postProcess() override;
    Seconds estimatedTimeToCompletePhase(PVStepPhase phase) const override;

    /// The helper's errors; empty when the import succeeded. The home is not read.
    std::vector<Error> importDataForUsername(const std::string& shortName, std::int64_t userID,
                                             const std::optional<Path>& homeDirectory,
                                             const PVUserEntry::ImportParameters& parameters);
    /// Adds the saved networks, last first. A network that fails is only logged.
    Result<void> setupWiFiProfiles(const std::optional<Dictionary>& userSettingsAttributes);

    std::shared_ptr<PVWindowsDralPathMapper> windowsDralPathMap() const { return m_pathMap; }

private:
    const std::shared_ptr<PVWindowsDralPathMapper> m_pathMap;
};

} // namespace portavo
