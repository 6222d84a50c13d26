#pragma once

#include "platform/disks/DiskMedium.h"

#include <memory>

namespace portavo {

/// A block device, or an image file on a loop device, that holds one file system. It is mounted
/// "nosuid,nodev" in a folder of the host that only root can enter.
class DeviceMedium final : public DiskMedium {
public:
    /// Mounts it too, since its description lies inside. Fails if it holds no file system.
    static Result<std::unique_ptr<DiskMedium>> open(const HostPath& device);

    DeviceMedium(HostPath device, std::string fileSystem, bool needsLoopDevice);
    DeviceMedium(const DeviceMedium&) = delete;
    DeviceMedium& operator=(const DeviceMedium&) = delete;
    ~DeviceMedium() override;

    DiskFacts facts() const override { return m_facts; }
    Result<HostPath> mount() override;
    Result<void> unmount(Unmount how) override;

private:
    const HostPath m_device;
    const std::string m_fileSystem;
    const bool m_needsLoopDevice;
    DiskFacts m_facts;
    std::optional<HostPath> m_mountedAt;
};

} // namespace portavo
