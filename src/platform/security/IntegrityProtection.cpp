/*
 * Supplies the default service, which looks at no manifest and answers null for each, so callers
 * get no rules to consult.
 */
#include "platform/security/IntegrityProtection.h"

namespace portavo {
namespace {

class NoIntegrityProtection final : public IntegrityProtection {
public:
    std::shared_ptr<const Rules> parseManifest(const Path&) const override { return nullptr; }
};

} // namespace

std::shared_ptr<IntegrityProtection> IntegrityProtection::createDefault() {
    return std::make_shared<NoIntegrityProtection>();
}

} // namespace portavo
