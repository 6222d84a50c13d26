/*
 * Anchors folders of one temporary folder as "/" and as volumes. The anchors are declared after
 * the folder, so they go before it is removed.
 */
#include "support/ScratchRoot.h"

#include "support/Testing.h"

namespace portavo::test {

ScratchRoot::ScratchRoot() {
    m_anchors.push_back(must(files::Anchor::create("/", m_folder.folder("root"))));
}

Path ScratchRoot::addVolume(std::string_view name, files::Anchor::Access access) {
    const HostPath folder = m_folder.folder("volumes/" + std::string(name));
    m_anchors.push_back(must(files::Anchor::create(Path("/Volumes") / name, folder, access)));
    return m_anchors.back().path();
}

} // namespace portavo::test
