#pragma once

#include "platform/base/Service.h"

#include <string_view>

namespace portavo {

/// The subsystem under which migration asks for internal diagnostics.
inline constexpr std::string_view migrationSubsystem = "com.quinvo.dral.install.migration";

/// Tells the maker's internal systems from those of customers. Every system here is a customer's.
/// Thread-safe.
class SystemVariant : public Service<SystemVariant> {
public:
    static std::shared_ptr<SystemVariant> createDefault();

    virtual bool hasInternalDiagnostics(std::string_view subsystem) const = 0;
};

} // namespace portavo
