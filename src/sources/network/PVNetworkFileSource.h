/*
 * Answers the file cache's questions about a source computer's files through a proxy and a
 * protocol version that are fixed at construction, so a changed proxy or version calls for a new
 * object.
 */
#pragma once

#include "sources/network/PVSystem_FileManager_Network.h"

namespace portavo {

class PVNetworkSourceProxy;

/// The remote file cache's questions, put to a source computer through its network proxy.
/// Thread-safe.
class PVNetworkFileSource final : public PVRemoteFileSource {
public:
    PVNetworkFileSource(std::shared_ptr<PVNetworkSourceProxy> proxy, std::uint64_t protocolVersion);

    std::uint64_t protocolVersion() const override { return m_protocolVersion; }
    Result<void> copyPath(const Path& remote, const Path& local) override;
    Result<std::map<Path, PVResourceValues>> pathInformation(const std::vector<Path>& paths,
                                                             const PVResourceKeys& keys) override;
    Result<std::map<Path, packages::BundleInfo>>
    bundleInformation(const std::vector<Path>& paths) override;
    Result<Dictionary> legacyItemAttributes(const std::vector<Path>& paths) override;
    Result<Dictionary> legacyBundleInformation(const std::vector<Path>& paths) override;

private:
    // Shared ownership keeps the proxy alive while a caller still holds this object, even if the
    // source has since let go of it.
    const std::shared_ptr<PVNetworkSourceProxy> m_proxy;
    const std::uint64_t m_protocolVersion;
};

} // namespace portavo
