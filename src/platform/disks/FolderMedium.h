#pragma once

#include "platform/disks/DiskMedium.h"

#include <memory>

namespace portavo {

/// A folder of the host that stands for a volume.
class FolderMedium final : public DiskMedium {
public:
    static Result<std::unique_ptr<DiskMedium>> open(const HostPath& folder);
    /// The folder that is anchored at "/".
    static Result<std::unique_ptr<DiskMedium>> openRoot();

    FolderMedium(HostPath folder, DiskFacts facts)
        : m_folder(std::move(folder)), m_facts(std::move(facts)) {}

    DiskFacts facts() const override { return m_facts; }
    Result<HostPath> mount() override { return m_folder; }
    Result<void> unmount(Unmount) override { return {}; }

private:
    const HostPath m_folder;
    const DiskFacts m_facts;
};

} // namespace portavo
