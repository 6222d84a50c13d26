#pragma once

#include "platform/base/Error.h"
#include "platform/base/Service.h"
#include "platform/base/values/Value.h"

#include <cstdint>
#include <memory>
#include <string>

namespace portavo {

/// How a target volume reaches the per-user helper that turns disk encryption on with a cloud
/// account. The real one is the helper's client in service/client/, which lies above this folder.
/// Thread-safe.
class PVDiskEncryptionHelper : public Service<PVDiskEncryptionHelper> {
public:
    struct Request {
        std::string skyvaleUser;
        std::string skyvalePassword;
        /// The account on this computer whose password is to unlock the disk.
        std::string localUser;
        std::string localPassword;
        Dictionary bag;
    };

    static std::shared_ptr<PVDiskEncryptionHelper> createDefault();

    /// Blocks, without a time limit, until the helper of that user has answered. The passwords
    /// are neither logged nor kept.
    virtual Result<void> encryptDisk(std::uint32_t uid, const std::string& tracingUUID,
                                     const Request& request) = 0;
};

} // namespace portavo
