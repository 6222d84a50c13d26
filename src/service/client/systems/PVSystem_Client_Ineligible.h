#pragma once

#include "service/client/PVSystem_Client.h"

namespace portavo {

/// The mirror of a system that cannot be a source, shown with its reason. Thread-safe.
class PVSystem_Client_Ineligible : public PVSystem_Client {
public:
    PVSystemClass systemClass() const override { return PVSystemClass::Ineligible; }

    std::optional<Icon> overrideIcon() const { return m_overrideIcon.get(); }
    void setOverrideIcon(std::optional<Icon> icon);

    /// Beside the Windows PCs for an ineligible PC.
    std::uint64_t uiRank() const override;
    std::string displayName() const override;
    std::optional<Icon> displayIcon() const override;
    std::optional<std::string> displayState() const override { return ineligibleReasonKey(); }

    std::optional<PVProperty> property(std::string_view key) override;

private:
    Guarded<std::optional<Icon>> m_overrideIcon;
};

} // namespace portavo
