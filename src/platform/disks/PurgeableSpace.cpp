/*
 * Answers for every path that zero bytes can be purged, and a purge succeeds at once with zero
 * bytes freed.
 */
#include "platform/disks/PurgeableSpace.h"

namespace portavo {
namespace {

class NoPurgeableSpace final : public PurgeableSpace {
public:
    std::uint64_t amount(const Path&) const override { return 0; }
    Result<std::uint64_t> purge(const Path&, std::uint64_t) override { return 0; }
};

} // namespace

std::shared_ptr<PurgeableSpace> PurgeableSpace::createDefault() {
    return std::make_shared<NoPurgeableSpace>();
}

} // namespace portavo
