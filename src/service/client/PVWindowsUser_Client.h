#pragma once

#include "service/client/PVUser_Client.h"

namespace portavo {

/// The mirror of a user of a Windows PC. Thread-safe.
class PVWindowsUser_Client : public PVUser_Client {
public:
    static std::shared_ptr<PVWindowsUser_Client> create(const Dictionary& dictionary,
                                                        std::weak_ptr<PVSystem> sourceSystem);

    /// The user's components on the PC, as they crossed.
    Array components() const { return m_components.get(); }
    void setComponents(Array components) { m_components.set(std::move(components)); }
    /// The user must log in on the PC before it can be transferred.
    bool canTransfer() const { return m_canTransfer; }
    std::optional<std::string> windowsSID() const { return m_windowsSID.get(); }
    /// As in the daemon: every PC user can be chosen, whatever its ids.
    bool isMigratable() const override { return true; }

    /// Only the option's bit counts; a fresh mirror does not allow it.
    bool allowOverwriteOfConflictedShortName() const override;
    std::optional<std::string> displayExtraInfo() override;

    std::optional<PVProperty> property(std::string_view key) override;

private:
    PVWindowsUser_Client() = default;

    Guarded<Array> m_components;
    std::atomic<bool> m_canTransfer = false;
    Guarded<std::optional<std::string>> m_windowsSID;
};

} // namespace portavo
