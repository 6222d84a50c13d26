#pragma once

#include "platform/base/Service.h"
#include "platform/base/values/Value.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace portavo {

class DLDisk;
class ZASession;

inline constexpr std::string_view ZMErrorDomain = "com.quinvo.DiskManagement";

namespace ZMError {
inline constexpr std::int32_t none = 0;
inline constexpr std::int32_t unsupported = -1;
} // namespace ZMError

/// Hears of a long operation on a disk, on a thread of the service's.
class ZMAsyncDelegate {
public:
    virtual ~ZMAsyncDelegate() = default;

    virtual void zmAsyncStartedForDisk(const DLDisk& disk) = 0;
    virtual void zmAsyncProgressForDisk(const DLDisk& disk, bool barberPole, float percent) = 0;
    virtual void zmAsyncMessageForDisk(const DLDisk& disk, const std::optional<std::string>& text,
                                       const Dictionary& details) = 0;
    virtual void zmAsyncFinishedForDisk(const DLDisk& disk, std::int32_t mainError,
                                        std::int32_t detailError, const Dictionary& details) = 0;
};

/// The operations on XVFS volumes.
class ZMXVFS {
public:
    virtual ~ZMXVFS() = default;

    /// ZMError::none if the work has begun, whose end the manager's delegate then hears of.
    virtual std::int32_t updatePrebootForVolume(const DLDisk& disk, std::uint32_t options) = 0;
};

/// One client's access to disk management. For one thread at a time.
class ZMManager {
public:
    virtual ~ZMManager() = default;

    /// Null if no disk holds the path.
    virtual std::shared_ptr<DLDisk> diskForPath(const Path& path) = 0;
    virtual bool isXVFSVolume(const DLDisk& disk) = 0;
    /// Null at a failure.
    virtual std::unique_ptr<ZMXVFS> createXVFS() = 0;
};

/// What a volume needs in order to start up. Linux has no preboot volume, so a refresh is refused
/// at once and there is no list of users to bring up to date. Thread-safe.
class DiskManagement : public Service<DiskManagement> {
public:
    static std::shared_ptr<DiskManagement> createDefault();

    // Each is null at a failure.
    virtual std::shared_ptr<ZASession> createSession() = 0;
    virtual std::unique_ptr<ZMManager> createManager(std::shared_ptr<ZASession> session,
                                                     std::weak_ptr<ZMAsyncDelegate> delegate) = 0;

    /// Brings the users whom the unlock screen offers in line with the root's directory records.
    virtual void synchronizeEncryptionUsers(const Path& root) = 0;
};

} // namespace portavo
