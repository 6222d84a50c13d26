#pragma once

#include "service/client/PVSystem_Client.h"

namespace portavo {

/// The mirror of a network share that holds backups. Thread-safe.
class PVSystem_Client_RemoteBLDiskShare : public PVSystem_Client {
public:
    PVSystemClass systemClass() const override { return PVSystemClass::RemoteBLDiskShare; }
    std::uint64_t defaultUIRank() const override { return 9; }

    std::int64_t sharedSystems() const { return m_sharedSystems; }
    std::optional<std::string> shareName() const { return m_shareName.get(); }
    void setShareName(std::optional<std::string> name);
    std::optional<std::string> humanName() const { return m_humanName.get(); }
    void setHumanName(std::optional<std::string> name);

    /// The share's name.
    std::optional<std::string> volumeName() const override { return shareName(); }
    std::string displayName() const override;
    bool isMounted() const override { return state() == PVSystemState::Mounted; }
    bool isMounting() const;
    Icon volumeIcon() const { return Icon{"com.quinvo.file-server"}; }
    std::optional<std::string> volumeIconAccesibilityLabel() const override;
    std::optional<std::string> displayState() const override;
    std::string availableActionLabel() const override;
    /// Connects, disconnects or tries again, by the state; nothing while it connects.
    void pressedActionButton(const VolumeUnlockWindow::Frame& senderWindow) override;

    std::optional<PVProperty> property(std::string_view key) override;

protected:
    std::vector<std::string_view> keysAffectedBy(std::string_view key) const override;

private:
    std::atomic<std::int64_t> m_sharedSystems = 0;
    Guarded<std::optional<std::string>> m_shareName;
    Guarded<std::optional<std::string>> m_humanName;
};

} // namespace portavo
