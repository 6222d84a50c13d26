#pragma once

#include "networking/PVConnectionMethod.h"
#include "service/client/PVSystem_Client.h"

namespace portavo {

/// The mirror of a computer on the network. Thread-safe.
class PVSystem_Client_Network : public PVSystem_Client {
public:
    using Methods = std::vector<PVConnectionMethod>;

    PVSystemClass systemClass() const override { return PVSystemClass::Network; }
    std::uint64_t defaultUIRank() const override { return 4; }

    std::optional<std::uint64_t> passcode() const override { return m_passcode.get(); }
    void setPasscode(std::optional<std::uint64_t> passcode);
    /// What the source sent back for this computer's advertisement.
    std::optional<std::string> relaycastHint() const { return m_relaycastHint.get(); }
    void setRelaycastHint(std::optional<std::string> hint);
    bool connected() const { return m_connected; }
    void setConnected(bool connected);
    /// Fastest first.
    Methods fasterInterfaceRecommendations() const { return m_recommendations.get(); }
    void setFasterInterfaceRecommendations(Methods methods);
    Dictionary allEstablishedConnections() const { return m_establishedConnections.get(); }
    void setAllEstablishedConnections(Dictionary connections);
    std::uint64_t networkState() const { return m_networkState; }
    void setNetworkState(std::uint64_t state);
    bool sourceKnowsPasscode() const { return m_sourceKnowsPasscode; }
    /// Connection-method bits.
    std::uint64_t effectiveConnectionMethod() const { return m_effectiveConnectionMethod; }
    Methods connectionFamilies() const { return m_connectionFamilies.get(); }
    bool isAttemptingWirelessSwitch() const { return m_isAttemptingWirelessSwitch; }
    void setIsAttemptingWirelessSwitch(bool isAttempting);
    std::optional<Icon> icon() const { return m_icon.get(); }
    void setIcon(std::optional<Icon> icon) { m_icon.set(std::move(icon)); }
    /// No key list carries it, so it stays none.
    std::optional<std::string> model() const { return std::nullopt; }

    /// Decided by the scanner client: false until then.
    bool availableInSystemLists() const override { return m_availableInSystemLists; }
    void setAvailableInSystemLists(bool available);

    std::string displayName() const override;
    std::optional<std::string> displayState() const override;
    bool isMounted() const override { return state() == PVSystemState::Mounted; }
    /// Names at most the first two recommendations.
    std::string fasterInterfaceRecommendation() const;

    /// Matches a network computer by its name. None for no name.
    static std::optional<Dictionary>
    longTermIdentifierWithNameMatch(const std::optional<std::string>& name);
    bool matchesLongTermIdentifier(const Dictionary& identifier) const;

    std::optional<PVProperty> property(std::string_view key) override;

protected:
    std::vector<std::string_view> keysAffectedBy(std::string_view key) const override;

private:
    Guarded<std::optional<std::uint64_t>> m_passcode;
    Guarded<std::optional<std::string>> m_relaycastHint;
    std::atomic<bool> m_connected = false;
    Guarded<Methods> m_recommendations;
    Guarded<Dictionary> m_establishedConnections;
    std::atomic<std::uint64_t> m_networkState = 0;
    std::atomic<bool> m_sourceKnowsPasscode = false;
    std::atomic<std::uint64_t> m_effectiveConnectionMethod = 0;
    Guarded<Methods> m_connectionFamilies;
    std::atomic<bool> m_isAttemptingWirelessSwitch = false;
    Guarded<std::optional<Icon>> m_icon;
    std::atomic<bool> m_availableInSystemLists = false;
};

} // namespace portavo
