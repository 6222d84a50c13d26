#pragma once

#include "service/client/systems/PVSystem_Client_Network.h"

namespace portavo {

/// The mirror of a Windows PC. Its users are Windows user mirrors. Thread-safe.
class PVSystem_Client_Windows : public PVSystem_Client_Network {
public:
    PVSystemClass systemClass() const override { return PVSystemClass::Windows; }
    std::uint64_t defaultUIRank() const override { return 5; }

    std::optional<std::string> driveLetter() const { return m_driveLetter.get(); }
    void setDriveLetter(std::optional<std::string> letter);
    /// The PC's component tree, as it crossed.
    Array components() const { return m_components.get(); }
    void setComponents(Array components);
    std::optional<Icon> volumeIcon() const { return m_volumeIcon.get(); }
    void setVolumeIcon(std::optional<Icon> icon);

    std::shared_ptr<PVUser_Client>
    userFromQpcDictionary(const Dictionary& dictionary) const override;
    std::optional<PVProperty> property(std::string_view key) override;

private:
    Guarded<std::optional<std::string>> m_driveLetter;
    Guarded<Array> m_components;
    Guarded<std::optional<Icon>> m_volumeIcon;
};

} // namespace portavo
