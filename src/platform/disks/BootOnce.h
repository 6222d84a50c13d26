#pragma once

#include "platform/base/Result.h"
#include "platform/base/Service.h"
#include "platform/files/Path.h"

#include <functional>

namespace portavo {

/// Which volume the computer starts from next, once. Here a restart is the start-up program run
/// over this root, so the request is only recorded, in the platform's state. Thread-safe.
class BootOnce : public Service<BootOnce> {
public:
    static std::shared_ptr<BootOnce> createDefault();

    /// Asks that the next start-up be from the disk of `volume`. The completion runs once, on
    /// another thread, perhaps late.
    virtual void request(const Path& volume, std::function<void(Result<void>)> completion) = 0;
};

} // namespace portavo
