#pragma once

#include "sources/PVSystem_Daemon.h"

namespace portavo {

class PVSystem_Daemon_RemoteBLDiskShare;

/// A network backup device. It is never a source: it names the device and is the parent of its
/// shares, so that removing it removes them and what lies on them. Thread-safe.
class PVSystem_Daemon_Vaultbox final : public PVSystem_Daemon {
public:
    /// "vaultbox://<host>/": the device's location, by which it is found again.
    static Url vaultboxURLForHostname(const std::string& host);
    static std::shared_ptr<PVSystem_Daemon_Vaultbox> create(const Url& url, std::string humanName);

    PVSystemClass systemClass() const override { return PVSystemClass::Vaultbox; }
    PVSystemType systemType() const override { return PVSystemType::Vaultbox; }
    std::optional<std::string> systemName() const override { return humanName(); }
    bool selectableSystem() const override { return false; }
    bool isInternal() const override { return false; }
    /// The shares, in the order of their locations.
    Systems childSystems() const override;
    double estimatedTransferRate() const override { return 10485760.0; }
    std::string accessibilityDescription() const override;
    std::string description() const override;
    std::string terseDescription() const override { return PVSystem_Daemon::description(); }

    const std::string& humanName() const { return m_humanName; }
    /// A share that is listed already is added once more.
    void addRemoteShare(const std::shared_ptr<PVSystem_Daemon_RemoteBLDiskShare>& share);
    /// One numbered line for each share.
    std::string prettyPrintChildren() const;

private:
    explicit PVSystem_Daemon_Vaultbox(std::string humanName) : m_humanName(std::move(humanName)) {}

    const std::string m_humanName;
    Guarded<Systems> m_availableShares;
};

} // namespace portavo
