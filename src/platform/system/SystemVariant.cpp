#include "platform/system/SystemVariant.h"

namespace portavo {
namespace {

class CustomerVariant final : public SystemVariant {
public:
    bool hasInternalDiagnostics(std::string_view) const override { return false; }
};

} // namespace

std::shared_ptr<SystemVariant> SystemVariant::createDefault() {
    return std::make_shared<CustomerVariant>();
}

} // namespace portavo
