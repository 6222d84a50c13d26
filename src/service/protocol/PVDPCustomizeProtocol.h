#pragma once

#include "service/protocol/PVWindowsCustomPathSizeType.h"
#include "service/protocol/PortavoDaemonProtocol.h"

namespace portavo {

enum class PVPathGrouping : std::uint64_t;

/// The service that sizes one source while the user chooses from it, for privileged peers only.
/// It calls MigrationCustomizeEventsListener. A size that cannot be had is answered as none.
class PVDPCustomizeProtocol : public virtual PortavoDaemonProtocol {
public:
    static constexpr std::string_view serviceName = "com.quinvo.korlane.portavod.Customize";

    using SizeReply = ipc::Reply<std::optional<std::uint64_t>>;

    virtual void initiateCustomizationOfSystem(const PVSystemID& system) = 0;
    virtual void sizeAllUsersForSystem(const PVSystemID& system, bool includingVaultUsers) = 0;
    /// Always answers none, at once. The size follows as a callback.
    virtual void sizeForPathGroup(PVPathGrouping grouping, const PVSystemID& source,
                                  const PVSystemID& destination, SizeReply reply) = 0;
    virtual void sizeForComponent(std::int64_t component, const PVSystemID& source,
                                  const PVSystemID& destination, SizeReply reply) = 0;
    virtual void sizeForCustomPathType(PVWindowsCustomPathSizeType type,
                                       const std::optional<std::string>& userSID,
                                       const PVSystemID& source, const PVSystemID& destination,
                                       SizeReply reply) = 0;
    /// Answers for the source and for the destination: by path, BundleInfo::toDictionary().
    virtual void informationForBundlesAtPaths(const std::vector<std::string>& paths,
                                              const PVSystemID& source,
                                              const PVSystemID& destination,
                                              ipc::Reply<Dictionary, Dictionary> reply) = 0;
    virtual void hasCustomPathsForSourceSystem(const PVSystemID& source,
                                               const PVSystemID& destination,
                                               ipc::Reply<bool> reply) = 0;
    virtual void cancelSizingForSystemID(const PVSystemID& system) = 0;

    // The service lets in only privileged peers, and says so of each of its own operations too.
    using Self = PVDPCustomizeProtocol;
    using Open = PortavoDaemonProtocol::Open;
    using Privileged = PortavoDaemonProtocol::Privileged::With<
        &Self::initiateCustomizationOfSystem, &Self::sizeAllUsersForSystem, &Self::sizeForPathGroup,
        &Self::sizeForComponent, &Self::sizeForCustomPathType, &Self::informationForBundlesAtPaths,
        &Self::hasCustomPathsForSourceSystem, &Self::cancelSizingForSystemID>;
    using Operations = ipc::Gated<Open, Privileged>;
};

} // namespace portavo
