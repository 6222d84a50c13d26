#include "sources/network/PVNetworkFileSource.h"

#include "copy/network/PVNetworkSourceProxy.h"
#include "platform/packages/Bundle.h"

namespace portavo {

namespace {

Error notYet() {
    return Error(PlatformError::Unavailable, "The source cannot be asked for files yet.");
}

} // namespace

PVNetworkFileSource::PVNetworkFileSource(std::shared_ptr<PVNetworkSourceProxy> proxy,
                                         std::uint64_t protocolVersion)
    : m_proxy(std::move(proxy)), m_protocolVersion(protocolVersion) {}

// TODO(network): each of these through the proxy: copyPath(), PVNPathInfoAction,
// PVNBundleInfoAction, and for the oldest peers itemAttributesAtPaths() and
// bundleInformationAtPaths(). Until then every question fails, and nothing is remembered.

Result<void> PVNetworkFileSource::copyPath(const Path&, const Path&) {
    return fail(notYet());
}

Result<std::map<Path, PVResourceValues>>
PVNetworkFileSource::pathInformation(const std::vector<Path>&, const PVResourceKeys&) {
    return fail(notYet());
}

Result<std::map<Path, packages::BundleInfo>>
PVNetworkFileSource::bundleInformation(const std::vector<Path>&) {
    return fail(notYet());
}

Result<Dictionary> PVNetworkFileSource::legacyItemAttributes(const std::vector<Path>&) {
    return fail(notYet());
}

Result<Dictionary> PVNetworkFileSource::legacyBundleInformation(const std::vector<Path>&) {
    return fail(notYet());
}

} // namespace portavo
