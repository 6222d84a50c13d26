#pragma once

#include "platform/base/queues/Observable.h"
#include "platform/disks/DiskMedium.h"
#include "platform/files/Anchor.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace portavo {

/// One volume. The DLManager makes one object for it each time it is plugged in, so disks are
/// compared by pointer. Thread-safe. Every completion is called, on some other thread.
class DLDisk : public std::enable_shared_from_this<DLDisk> {
public:
    using Completion = std::function<void(Result<void>)>;

    DLDisk(std::string diskIdentifier, std::unique_ptr<DiskMedium> medium);

    const DiskFacts& facts() const { return m_facts; }
    const std::string& volumeName() const { return m_facts.name; }
    const std::optional<std::string>& volumeUUID() const { return m_facts.uuid; }
    DiskType type() const { return m_facts.type; }
    bool isXVFSLogicalVolume() const { return type() == DiskType::XVFSLogicalVolume; }
    DiskFileSystem filesystemType() const { return m_facts.fileSystem; }
    DiskRole role() const { return m_facts.role; }
    bool isCaseSensitive() const { return m_facts.isCaseSensitive; }
    bool isDiskImage() const { return m_facts.isDiskImage; }
    const std::string& protocol() const { return m_facts.protocol; }
    /// The name of an icon, which the assistant resolves.
    std::string diskIcon() const;

    /// Such as "disk2". No other disk has it while this process lives.
    const std::string& diskIdentifier() const { return m_diskIdentifier; }

    /// With its trailing "/". None while the volume is unmounted or locked; a disk that has
    /// disappeared keeps the last one it had.
    std::optional<Path> mountPoint() const { return m_mountPoint.get(); }
    bool isLocked() const { return m_isLocked.get(); }
    /// False once the disk has disappeared.
    bool isPresent() const { return m_isPresent; }

    // Observers run on the manager's queue and must hand their work elsewhere.
    Observation observeMountPoint(std::function<void()> observer) const;
    Observation observeLock(std::function<void()> observer) const;

    /// Null unless the volume is encrypted.
    DiskEncryption* encryption() const { return m_medium->encryption(); }
    bool isEncrypted() const { return encryption() != nullptr; }
    bool isDefaultEffaceable() const;

    // In bytes, and 0 while the volume is not mounted.
    std::uint64_t totalSpace() const;
    std::uint64_t freeSpace() const;

    /// A volume that is mounted already stays so, and that is no failure.
    void mount(Completion completion);
    /// Has the volume honour the owners of its files, which on Linux every mounted volume does.
    void enablePermissions(Completion completion);

    std::string description() const;

private:
    friend class DLManager;

    const std::string m_diskIdentifier;
    const std::unique_ptr<DiskMedium> m_medium;
    const DiskFacts m_facts;
    Observable<std::optional<Path>> m_mountPoint;
    Observable<bool> m_isLocked;
    std::atomic<bool> m_isPresent = true;
    /// Only on the manager's queue.
    std::optional<files::Anchor> m_anchor;
};

} // namespace portavo
