#pragma once

#include "platform/base/Error.h"
#include "platform/base/values/Value.h"
#include "platform/ipc/Protocol.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace portavo {

inline constexpr std::string_view PVMigrationHelperClassWhitelist[] = {"PVWindowsDralPathMapper"};

/// What the per-user helper does for the daemon, as the user whom it concerns. Each user has an
/// instance of its own, which docs/user-helper.md describes.
class MigrationHelperProtocol {
public:
    static constexpr std::string_view serviceName = "com.quinvo.korlane.migrationhelper";

    virtual ~MigrationHelperProtocol() = default;

    /// The run's identifier, for the helper's log.
    virtual void setMigrationRequestUUID(const std::string& identifier) = 0;
    /// The coded import parameters and path mapper. A helper that answers false gives at least
    /// one error.
    virtual void doImportWithParameters(const Value& parameters, const Value& pathMap,
                                        ipc::Reply<bool, std::vector<Error>> reply) = 0;
    /// An error comes with every false.
    virtual void encryptDiskWithSkyvaleUser(const std::string& skyvaleUser,
                                            const std::string& skyvalePassword,
                                            const std::string& localUser,
                                            const std::string& localPassword, const Dictionary& bag,
                                            ipc::Reply<bool, std::optional<Error>> reply) = 0;

    using Self = MigrationHelperProtocol;
    using Operations =
        ipc::Operations<&Self::setMigrationRequestUUID, &Self::doImportWithParameters,
                        &Self::encryptDiskWithSkyvaleUser>;
    static constexpr ipc::ClassNames allowedClasses{PVMigrationHelperClassWhitelist};
};

} // namespace portavo
