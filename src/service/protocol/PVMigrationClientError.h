#pragma once

#include "platform/base/Error.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace portavo {

/// The error codes that the engine, the assistant and the analytics share. They mean the same in
/// every domain, which is mostly the name of the class that made the error followed by "Error".
enum class PVMigrationClientError : std::int64_t {
    FileCopyWarning = 1,
    GeneralWarning = 2,
    FatalError = 3,
    UserCancelled = 4,
    OutOfSpace = 5,
    /// Disk encryption must be turned on again.
    FDEWarning = 6,
    ShoveFailed = 100,
    WatchdogTriggered = 101,
};

inline bool hasCode(const Error& error, PVMigrationClientError code) {
    return error.code() == static_cast<std::int64_t>(code);
}

inline std::optional<Error> firstWithCode(const std::vector<Error>& errors,
                                          PVMigrationClientError code) {
    for (const Error& error : errors) {
        if (hasCode(error, code))
            return error;
    }
    return std::nullopt;
}

} // namespace portavo
