#pragma once

#include "service/client/PVSystem_Client.h"

namespace portavo {

/// The mirror of a backup disk image, which holds the backups of one or more systems.
/// Thread-safe.
class PVSystem_Client_BLSparseBundle : public PVSystem_Client {
public:
    PVSystemClass systemClass() const override { return PVSystemClass::BLSparseBundle; }
    std::uint64_t defaultUIRank() const override { return 8; }

    bool encryptedBundle() const { return m_encryptedBundle; }
    std::int64_t foundSystems() const { return m_foundSystems; }
    std::int64_t totalSystems() const { return m_totalSystems; }

    bool isMounted() const override { return state() == PVSystemState::Mounted; }
    std::string displayName() const override;
    std::string availableActionLabel() const override;
    std::optional<std::string> displayState() const override;
    /// Mounts.
    void pressedActionButton(const VolumeUnlockWindow::Frame& senderWindow) override;

    std::optional<PVProperty> property(std::string_view key) override;

protected:
    std::vector<std::string_view> keysAffectedBy(std::string_view key) const override;

private:
    std::atomic<bool> m_encryptedBundle = false;
    std::atomic<std::int64_t> m_foundSystems = 0;
    std::atomic<std::int64_t> m_totalSystems = 0;
};

} // namespace portavo
