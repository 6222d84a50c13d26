#pragma once

#include "platform/files/Anchor.h"
#include "support/TemporaryFolder.h"

#include <vector>

namespace portavo::test {

/// An empty "/" in a temporary folder, for tests that need files but no whole computer.
class ScratchRoot {
public:
    ScratchRoot();

    /// Anchors another empty folder as "/Volumes/<name>/", unknown to the disk service.
    Path addVolume(std::string_view name, files::Anchor::Access = files::Anchor::Access::ReadWrite);

    HostPath hostPath() const { return m_folder.path() / "root"; }
    /// The host folder around the root, which no path of this computer can reach.
    const TemporaryFolder& outside() const { return m_folder; }

private:
    TemporaryFolder m_folder;
    std::vector<files::Anchor> m_anchors;
};

} // namespace portavo::test
