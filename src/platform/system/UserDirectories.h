#pragma once

#include "platform/base/Service.h"
#include "platform/files/Path.h"

#include <optional>

namespace portavo {

/// The folders that the system sets aside for the user of a process. They need not exist yet.
/// Thread-safe.
class UserDirectories : public Service<UserDirectories> {
public:
    static std::shared_ptr<UserDirectories> createDefault();

    /// Below "/var", and the same in every process of that user, also after a restart.
    virtual std::optional<Path> perUserDirectory() const = 0;
    virtual Path temporaryDirectory() const = 0;
};

} // namespace portavo
