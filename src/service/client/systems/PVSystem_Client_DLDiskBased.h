#pragma once

#include "service/client/PVSystem_Client.h"

namespace portavo {

/// The mirror of a local volume. Thread-safe; validateFDEPassword() blocks until the daemon
/// answers.
class PVSystem_Client_DLDiskBased : public PVSystem_Client {
public:
    PVSystemClass systemClass() const override { return PVSystemClass::DLDiskBased; }

    bool isPasswordLocked() const { return m_isPasswordLocked; }
    void setIsPasswordLocked(bool isLocked);
    bool isEncrypted() const { return m_isEncrypted; }
    void setIsEncrypted(bool isEncrypted);
    bool isDefaultEffaceable() const { return m_isDefaultEffaceable; }
    void setIsDefaultEffaceable(bool isEffaceable);
    /// The volume uses full-disk encryption.
    bool isCryptwell() const { return m_isCryptwell; }
    void setIsCryptwell(bool isCryptwell);
    bool systemAndDataMounted() const { return m_systemAndDataMounted; }
    void setSystemAndDataMounted(bool isMounted);
    /// The bus of the disk, as the disk service names it: "USB", "IEEE 1394", ...
    std::optional<std::string> protocol() const { return m_protocol.get(); }
    void setProtocol(std::optional<std::string> protocol);

    std::uint64_t uiRank() const override;
    bool availableAction() const override { return isPasswordLocked(); }
    std::string availableActionLabel() const override;
    std::optional<std::string> displayState() const override;
    std::string displayName() const override;
    std::optional<std::string> volumeIconAccesibilityLabel() const override;
    /// Opens the unlock window while the volume is locked; the unlocked state comes with the
    /// daemon's next change event.
    void pressedActionButton(const VolumeUnlockWindow::Frame& senderWindow) override;

    /// Blocks; false when the daemon cannot answer. The password is not logged.
    bool validateFDEPassword(const std::string& password) const;

    std::optional<PVProperty> property(std::string_view key) override;

protected:
    std::vector<std::string_view> keysAffectedBy(std::string_view key) const override;

private:
    std::atomic<bool> m_isPasswordLocked = false;
    std::atomic<bool> m_isEncrypted = false;
    std::atomic<bool> m_isDefaultEffaceable = false;
    std::atomic<bool> m_isCryptwell = false;
    std::atomic<bool> m_systemAndDataMounted = false;
    Guarded<std::optional<std::string>> m_protocol;
};

} // namespace portavo
