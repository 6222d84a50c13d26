#pragma once

#include "paths/PVPathsListeners.h"
#include "platform/base/Guarded.h"
#include "service/daemon/PVDQPCClientConnection.h"
#include "service/protocol/PVDPCustomizeProtocol.h"
#include "windows/PVWindowsAnalyzer.h"

namespace portavo {

class PVPaths;

/// The endpoint of Customize: one customization of one source. It makes the source's classifier,
/// or a PC's analyzer, sizes what the client asks for and streams the sizes back one way. On
/// submission the run takes over the classifier or analyzer, with the work it has done.
///
/// Without a classifier or analyzer (before initiateCustomizationOfSystem(), after
/// cancelSizingForSystemID(), or for the other kind of source) a size query sends nothing, and one
/// with a reply answers none at once.
///
/// The client's calls run on the connection's queue; the sizes arrive on the classifier's and the
/// analyzer's threads.
class PVDCustomize_QPCClientConnection final : public PVDQPCClientConnection,
                                               public PVDPCustomizeProtocol {
public:
    static std::shared_ptr<PVDCustomize_QPCClientConnection> create();

    void exportOn(ipc::Connection& connection) override;

    std::shared_ptr<PVPaths> pather() const { return m_pather.get(); }
    std::shared_ptr<PVWindowsAnalyzer> windowsAnalyzer() const { return m_windowsAnalyzer.get(); }

    // PVDPCustomizeProtocol
    void initiateCustomizationOfSystem(const PVSystemID& system) override;
    void sizeAllUsersForSystem(const PVSystemID& system, bool includingVaultUsers) override;
    void sizeForPathGroup(PVPathGrouping grouping, const PVSystemID& source,
                          const PVSystemID& destination, SizeReply reply) override;
    void sizeForComponent(std::int64_t component, const PVSystemID& source,
                          const PVSystemID& destination, SizeReply reply) override;
    void sizeForCustomPathType(PVWindowsCustomPathSizeType type,
                               const std::optional<std::string>& userSID, const PVSystemID& source,
                               const PVSystemID& destination, SizeReply reply) override;
    void informationForBundlesAtPaths(const std::vector<std::string>& paths,
                                      const PVSystemID& source, const PVSystemID& destination,
                                      ipc::Reply<Dictionary, Dictionary> reply) override;
    void hasCustomPathsForSourceSystem(const PVSystemID& source, const PVSystemID& destination,
                                       ipc::Reply<bool> reply) override;
    void cancelSizingForSystemID(const PVSystemID& system) override;

    // From the classifier and the analyzer, through the listener
    void preliminarySizeForUserHome(std::uint64_t size, const Path& home);
    void preliminarySizeForPathGroup(std::uint64_t size, std::uint64_t count,
                                     PVPathGrouping grouping);
    void pathingProgressFormatKey(const std::optional<std::string>& key,
                                  const std::vector<std::string>& arguments);
    void preliminarySizeForComponent(std::uint64_t size, std::int64_t component);
    void preliminarySizeForCustomPaths(std::uint64_t size, PVWindowsCustomPathSizeType type,
                                       const std::optional<std::string>& userSID);

protected:
    std::string_view className() const override { return "PVDCustomize_QPCClientConnection"; }
    void willSubmitMigrationRequest() override;

private:
    class Listener;

    PVDCustomize_QPCClientConnection() = default;

    /// What the classifier and the analyzer hold: they hold their listeners strongly, and the
    /// manager keeps them after the connection has gone.
    std::shared_ptr<Listener> m_listener;
    Guarded<std::shared_ptr<PVPaths>> m_pather;
    Guarded<std::shared_ptr<PVWindowsAnalyzer>> m_windowsAnalyzer;
};

} // namespace portavo
