#pragma once

#include "sources/backups/PVSystem_Daemon_RemoteBLDiskShare.h"

namespace portavo {

/// A share of a server that is no backup device, such as one whose address the person typed. It
/// is mounted below "/Volumes" with the credentials of its address or of the keychain, and named
/// after the folder it is mounted at. Thread-safe.
class PVSystem_Daemon_RemoteDiskShare final : public PVSystem_Daemon_RemoteBLDiskShare {
public:
    /// None for a URL without a share. A password in it is taken out and held in memory.
    static std::shared_ptr<PVSystem_Daemon_RemoteDiskShare>
    create(const Url& url, std::string humanName, PVRemoteShareFlags flags,
           std::optional<PVLongTermIdentifier> parentVaultbox = {});

    PVSystemClass systemClass() const override { return PVSystemClass::RemoteDiskShare; }
    PVSystemType systemType() const override { return PVSystemType::ManualMount; }
    std::optional<Icon> modelIcon() const override { return std::nullopt; }
    std::optional<Icon> volumeIcon() const override;
    std::string accessibilityDescription() const override;

protected:
    bool mountAuthenticated(bool searchForBackups) override;

private:
    using PVSystem_Daemon_RemoteBLDiskShare::PVSystem_Daemon_RemoteBLDiskShare;
};

} // namespace portavo
