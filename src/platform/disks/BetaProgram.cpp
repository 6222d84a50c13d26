#include "platform/disks/BetaProgram.h"

namespace portavo {
namespace {

class NoBetaProgram final : public BetaProgram {
public:
    std::int64_t currentSeedProgram(const Path&) const override { return none; }
    bool enroll(const Path&, std::int64_t) override { return false; }
};

} // namespace

std::shared_ptr<BetaProgram> BetaProgram::createDefault() {
    return std::make_shared<NoBetaProgram>();
}

} // namespace portavo
