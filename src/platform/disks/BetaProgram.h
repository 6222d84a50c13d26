#pragma once

#include "platform/base/Service.h"
#include "platform/files/Path.h"

#include <cstdint>

namespace portavo {

/// The programmes through which a system gets early releases. There are none here. Thread-safe.
class BetaProgram : public Service<BetaProgram> {
public:
    static constexpr std::int64_t none = 0;

    static std::shared_ptr<BetaProgram> createDefault();

    /// The number of the programme that the system at `root` is enrolled in.
    virtual std::int64_t currentSeedProgram(const Path& root) const = 0;
    /// Whether the system at `root` is now enrolled in that programme.
    virtual bool enroll(const Path& root, std::int64_t program) = 0;
};

} // namespace portavo
