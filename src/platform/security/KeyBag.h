#pragma once

#include "platform/base/Service.h"
#include "platform/base/values/Value.h"

#include <cstdint>

namespace portavo {

/// The keys that protect each user's files on the system volume. Linux keeps none, so there is
/// nothing to unlock or lock here, and every call answers `unavailable`. Thread-safe.
class KeyBag : public Service<KeyBag> {
public:
    /// Statuses: 0 is success.
    static constexpr std::int32_t success = 0;
    static constexpr std::int32_t unavailable = 45;
    /// Not asked: the caller may not.
    static constexpr std::int32_t notPermitted = 1;

    static std::shared_ptr<KeyBag> createDefault();

    /// `accessControl` is the externalised form of a local authentication with the password.
    virtual std::int32_t unlockVolumeKeyBag(std::uint32_t user, const Data& accessControl) = 0;
    virtual std::int32_t lockVolumeKeyBag(std::uint32_t user) = 0;
    /// Whether the system volume keeps per-user keys at all; without them nothing is unlocked.
    virtual bool isFormattedForContentProtection() const { return false; }
};

} // namespace portavo
