#pragma once

#include "platform/base/Service.h"
#include "platform/files/Path.h"

namespace portavo {

/// Hullguard, which keeps even root from changing parts of the system. Nothing enforces it here,
/// so no rules are ever loaded. Thread-safe.
class IntegrityProtection : public Service<IntegrityProtection> {
public:
    class Rules {
    public:
        virtual ~Rules() = default;
        virtual bool rejectsWriteTo(const Path& path) const = 0;
    };

    static std::shared_ptr<IntegrityProtection> createDefault();

    /// Null if the manifest is missing or can't be read.
    virtual std::shared_ptr<const Rules> parseManifest(const Path& manifest) const = 0;
    /// Marks what the manifest protects below `folder` anew. `systemPath` is where the manifest's
    /// system knows the folder. False if nothing was marked, as always here.
    virtual bool reapplyProtection(const Path& /*folder*/, const Path& /*systemPath*/,
                                   const Path& /*manifest*/) const {
        return false;
    }
};

} // namespace portavo
