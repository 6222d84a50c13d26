#pragma once

#include "sources/PVSystem_Daemon.h"

namespace portavo {

/// Stands for something that looks like a source but cannot be used, so that the assistant can
/// show it with the reason. It never mounts or connects. Thread-safe.
class PVSystem_Daemon_Ineligible : public PVSystem_Daemon {
public:
    /// For a local volume.
    static std::shared_ptr<PVSystem_Daemon_Ineligible> create(const Path& path, std::string reason);
    /// For a computer or a PC on the network.
    static std::shared_ptr<PVSystem_Daemon_Ineligible> create(const Url& url,
                                                              std::optional<std::string> systemName,
                                                              std::string reason,
                                                              bool isPC = false);

    PVSystemClass systemClass() const override { return PVSystemClass::Ineligible; }
    PVSystemType systemType() const override { return m_systemType; }
    std::optional<std::string> systemName() const override { return m_systemName.get(); }
    void setSystemName(std::optional<std::string> name);

    /// It runs software that is too old to take part.
    bool obsoleteSoftware() const { return m_obsoleteSoftware; }
    void setObsoleteSoftware(bool isObsolete);
    /// Shown in place of the kind's icon.
    std::optional<Icon> overrideIcon() const { return m_overrideIcon.get(); }
    void setOverrideIcon(std::optional<Icon> icon);

    bool selectableSystem() const override { return false; }
    bool enabled() const override { return false; }
    std::optional<Icon> warningBadge() const override;
    std::string accessibilityDescription() const override;

    std::optional<PVProperty> property(std::string_view key) override;

private:
    explicit PVSystem_Daemon_Ineligible(PVSystemType type) : m_systemType(type) {}

    void describe(std::optional<std::string> systemName, std::string reason);

    const PVSystemType m_systemType;
    std::atomic<bool> m_obsoleteSoftware = false;
    Guarded<std::optional<std::string>> m_systemName;
    Guarded<std::optional<Icon>> m_overrideIcon;
};

} // namespace portavo
