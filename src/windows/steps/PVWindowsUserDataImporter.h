#pragma once

#include "engine/request/PVUserEntry.h"
#include "platform/base/Error.h"
#include "platform/base/Service.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace portavo {

class PVWindowsDralPathMapper;

/// How the import step reaches the per-user helper of an account. The real one is the helper's
/// client in service/client/, which lies above this folder. Thread-safe.
class PVWindowsUserDataImporter : public Service<PVWindowsUserDataImporter> {
public:
    static std::shared_ptr<PVWindowsUserDataImporter> createDefault();

    /// Blocks until the helper of that user has answered; empty when the import succeeded.
    virtual std::vector<Error> importData(std::uint32_t uid, const std::string& tracingUUID,
                                          const PVUserEntry::ImportParameters& parameters,
                                          const PVWindowsDralPathMapper& pathMap) = 0;
};

} // namespace portavo
