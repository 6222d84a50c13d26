#pragma once

#include "platform/base/Result.h"
#include "platform/base/values/Value.h"

/// What this computer allows a program, recorded under the host path of its executable. A user
/// can subvert a process of their own, so an entitlement keeps out mistakes, not attackers: rules
/// about user ids do that. Thread-safe.
namespace portavo::entitlements {

/// None if there is no record, or the process has gone.
Value valueOfProcess(int processId, std::string_view name);
Value valueOfProgram(const HostPath& executable, std::string_view name);

/// For the superuser. None takes the entitlement away.
Result<void> set(const HostPath& executable, std::string_view name, Value value);

} // namespace portavo::entitlements
