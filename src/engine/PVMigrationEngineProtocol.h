#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace portavo {

class PVMigrationEngineStep;

/// What a step tells its engine while it works. Callable from any thread.
class PVMigrationEngineProtocol {
public:
    virtual ~PVMigrationEngineProtocol() = default;

    /// A finished status line for the listeners. An empty one is dropped.
    virtual void migrateProgressString(std::string_view text,
                                       const PVMigrationEngineStep& step) = 0;
    /// A status line that each listener looks up in its own language.
    virtual void migrateProgressKey(const std::string& key,
                                    const std::vector<std::string>& arguments,
                                    const PVMigrationEngineStep& step) = 0;

    virtual void timeRemainingChangedForStep(const PVMigrationEngineStep& step) = 0;
    virtual void transferRateChanged(double bytesPerSecond, const PVMigrationEngineStep& step) = 0;
};

} // namespace portavo
