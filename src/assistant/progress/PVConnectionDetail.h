#pragma once

#include "assistant/progress/PVConnectionDisplayable.h"
#include "platform/base/Guarded.h"

#include <atomic>

namespace portavo {

/// One link to a network source as the connection details sheet shows it. Thread-safe.
class PVConnectionDetail final : public PVConnectionDisplayable {
public:
    /// The names of the three standard status images.
    static constexpr std::string_view availableIcon = "status-available";
    static constexpr std::string_view partiallyAvailableIcon = "status-partially-available";
    static constexpr std::string_view unavailableIcon = "status-unavailable";

    PVConnectionDetail(std::string name, double speedRaw);

    bool connected() const { return m_connected; }
    void setConnected(bool connected) { m_connected = connected; }
    void setFastest(bool fastest) { m_fastest = fastest; }
    const std::string& name() const { return m_name; }
    void setSourceName(std::string name) { m_sourceName.set(std::move(name)); }
    void setLocalType(std::string type) { m_localType.set(std::move(type)); }
    void setRemoteType(std::string type) { m_remoteType.set(std::move(type)); }

    // PVConnectionDisplayable
    /// Available for the fastest link, partly so for another one that was measured, else not.
    Icon connectionIcon() const override;
    std::string titleString() const override { return m_name; }
    /// The speed, rounded up to a whole number, once there is one.
    std::string subTitleString() const override;
    bool fastest() const override { return m_fastest; }
    double speedRaw() const override { return m_speedRaw; }
    void itemSelected() override {}
    std::string localType() const override { return m_localType.get(); }
    std::string remoteType() const override { return m_remoteType.get(); }
    std::string sourceName() const override { return m_sourceName.get(); }

private:
    std::atomic<bool> m_connected = false;
    std::atomic<bool> m_fastest = false;
    const std::string m_name;
    const double m_speedRaw;
    Guarded<std::string> m_sourceName;
    Guarded<std::string> m_localType;
    Guarded<std::string> m_remoteType;
};

} // namespace portavo
