#include "service/client/systems/PVSystem_Client_Network.h"

#include "platform/base/text/Localization.h"
#include "service/protocol/PVPropertyTable.h"
#include "sources/PVConnectionFamilyTransformers.h"

namespace portavo {

using Network = PVSystem_Client_Network;

namespace {

/// A connection method's family icon, by the icon's name: the panes draw it.
class ConnectionFamilyIconNames final : public PVValueTransformer {
public:
    std::optional<std::string> transformedValue(const Value& value) const override {
        // A negative number, or one too large for a mask, is shown under no family, as None is.
        const auto method =
            static_cast<PVConnectionMethod>(value.isNumber() ? value.asUnsigned().value_or(0) : 0);
        const auto icon = PVConnectionFamilyIconTransformer::transformedValue(method);
        return icon ? std::optional(icon->name) : std::nullopt;
    }
};

/// The panes find these by name.
const bool transformersRegistered = [] {
    PVValueTransformer::setValueTransformer(std::make_shared<PVConnectionFamilyNameTransformer>(),
                                            "PVConnectionFamilyNameTransformer");
    PVValueTransformer::setValueTransformer(
        std::make_shared<PVConnectionFamilyNameTransformer>(
            PVConnectionFamilyNameTransformer::Options{.useArticles = true}),
        "PVConnectionFamilyNameWithArticlesTransformer");
    PVValueTransformer::setValueTransformer(std::make_shared<ConnectionFamilyIconNames>(),
                                            "PVConnectionFamilyIconTransformer");
    return true;
}();

} // namespace

std::string Network::displayName() const {
    if (auto name = volumeName())
        return localized("SYSTEMINFO_DISPLAY_NAME_NOVOLUME_FORMAT", *name);
    return localized("SYSTEMINFO_COMPUTER_NAME_NOT_SET");
}

std::optional<std::string> Network::displayState() const {
    if (ineligible())
        return ineligibleReasonKey();
    switch (state()) {
    case PVSystemState::Mounting:
        return localized("NETWORK_MIG_AUTH");
    case PVSystemState::Mounted:
        return localized("NETWORK_MIG_MOUNTED");
    case PVSystemState::MountFailed:
        return localized("NETWORK_MIG_FAILED", volumeName().value_or(""));
    default:
        return std::string();
    }
}

std::string Network::fasterInterfaceRecommendation() const {
    (void)transformersRegistered;
    const Methods methods = fasterInterfaceRecommendations();
    const PVConnectionFamilyNameTransformer names({.useArticles = true});
    if (methods.empty())
        return {};
    if (methods.size() == 1)
        return localized("RECOMMENDATION_TEXT_SINGULAR", names.name(methods[0]));
    return localized("RECOMMENDATION_TEXT_MULTIPLE", names.name(methods[0]),
                     names.name(methods[1]));
}

std::optional<Dictionary>
Network::longTermIdentifierWithNameMatch(const std::optional<std::string>& name) {
    if (!name)
        return std::nullopt;
    return Dictionary{{"className", Value(guiClassName(PVSystemClass::Network))},
                      {"systemNameMatch", Value(*name)}};
}

bool Network::matchesLongTermIdentifier(const Dictionary& identifier) const {
    const Value& match = lookUp(identifier, "systemNameMatch");
    return !match.isNone() && match.asString() == systemName();
}

void Network::setPasscode(std::optional<std::uint64_t> passcode) {
    store(m_passcode, passcode, "passcode");
}

void Network::setRelaycastHint(std::optional<std::string> hint) {
    store(m_relaycastHint, std::move(hint), "relaycastHint");
}

void Network::setConnected(bool connected) {
    store(m_connected, connected, "connected");
}

void Network::setFasterInterfaceRecommendations(Methods methods) {
    store(m_recommendations, std::move(methods), "fasterInterfaceRecommendations");
}

void Network::setAllEstablishedConnections(Dictionary connections) {
    store(m_establishedConnections, std::move(connections), "allEstablishedConnections");
}

void Network::setNetworkState(std::uint64_t state) {
    store(m_networkState, state, "networkState");
}

void Network::setIsAttemptingWirelessSwitch(bool isAttempting) {
    store(m_isAttemptingWirelessSwitch, isAttempting, "isAttemptingWirelessSwitch");
}

void Network::setAvailableInSystemLists(bool available) {
    store(m_availableInSystemLists, available, "availableInSystemLists");
}

std::optional<PVProperty> Network::property(std::string_view key) {
    static const PVPropertyTable<Network> table{
        {"passcode", &Network::passcode, &Network::setPasscode},
        {"relaycastHint", &Network::relaycastHint, &Network::setRelaycastHint},
        {"connected", &Network::connected, &Network::setConnected},
        {"fasterInterfaceRecommendations", &Network::fasterInterfaceRecommendations,
         &Network::setFasterInterfaceRecommendations},
        {"allEstablishedConnections", &Network::allEstablishedConnections,
         &Network::setAllEstablishedConnections},
        {"networkState", &Network::networkState, &Network::setNetworkState},
        {"sourceKnowsPasscode", &Network::sourceKnowsPasscode,
         [](Network& self, bool knows) {
             self.store(self.m_sourceKnowsPasscode, knows, "sourceKnowsPasscode");
         }},
        {"effectiveConnectionMethod", &Network::effectiveConnectionMethod,
         [](Network& self, std::uint64_t method) {
             self.store(self.m_effectiveConnectionMethod, method, "effectiveConnectionMethod");
         }},
        {"connectionFamilies", &Network::connectionFamilies,
         [](Network& self, Methods families) {
             self.store(self.m_connectionFamilies, std::move(families), "connectionFamilies");
         }},
        {"isAttemptingWirelessSwitch", &Network::isAttemptingWirelessSwitch,
         &Network::setIsAttemptingWirelessSwitch},
        {"availableInSystemLists", &Network::availableInSystemLists},
        {"fasterInterfaceRecommendation", &Network::fasterInterfaceRecommendation},
    };
    auto own = table.find(*this, key);
    return own ? own : PVSystem_Client::property(key);
}

std::vector<std::string_view> Network::keysAffectedBy(std::string_view key) const {
    auto keys = PVSystem_Client::keysAffectedBy(key);
    if (key == "fasterInterfaceRecommendations")
        keys.push_back("fasterInterfaceRecommendation");
    else if (key == "volumeName")
        keys.push_back("displayName");
    else if (key == "state" || key == "ineligible")
        keys.push_back("displayState");
    return keys;
}

} // namespace portavo
