/*
 * Supplies the default key bag, whose lock and unlock answer `unavailable` without looking at the
 * user or the access control.
 */
#include "platform/security/KeyBag.h"

namespace portavo {
namespace {

class NoKeyBag final : public KeyBag {
public:
    std::int32_t unlockVolumeKeyBag(std::uint32_t, const Data&) override { return unavailable; }
    std::int32_t lockVolumeKeyBag(std::uint32_t) override { return unavailable; }
};

} // namespace

std::shared_ptr<KeyBag> KeyBag::createDefault() {
    return std::make_shared<NoKeyBag>();
}

} // namespace portavo
