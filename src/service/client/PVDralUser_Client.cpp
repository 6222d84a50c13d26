#include "service/client/PVDralUser_Client.h"

#include "platform/base/text/Localization.h"
#include "service/client/PVSystemScanner_Client.h"
#include "service/protocol/PVPropertyTable.h"
#include "utils/PVLogging.h"

namespace portavo {

std::shared_ptr<PVDralUser_Client> PVDralUser_Client::create(const Dictionary& dictionary,
                                                             std::weak_ptr<PVSystem> sourceSystem) {
    std::shared_ptr<PVDralUser_Client> user(new PVDralUser_Client);
    user->applyDictionary(dictionary, std::move(sourceSystem));
    user->setUserConflictResolutionOptions(PVUserConflictResolutionOptions::allowOverwrite);
    return user;
}

std::optional<std::string> PVDralUser_Client::displayExtraInfo() {
    if (userConflictState() != 0)
        setNeedsAttention(true);
    if (cryptwell() && extraInfoIncludeCryptwellWarning())
        return localized("CRYPTWELL_WARNING");
    if (dontNeedToCopyUserHome()) {
        setNeedsAttention(true);
        return localized(homeDirIsRedirected() ? "RELOCATED_HOME_DIR_NO_COPY" : "NEED_NOT_COPIED");
    }
    if (shouldOverwriteConflictedShortName())
        return localized("USER_WILL_OVERWRITE");
    if (homeDirIsRedirected()) {
        setNeedsAttention(true);
        return localized("RELOCATED_HOME_DIR");
    }
    return std::nullopt;
}

PVTextColor PVDralUser_Client::extraInfoColor() const {
    if (userConflictState() != 0 || (cryptwell() && extraInfoIncludeCryptwellWarning()))
        return PVTextColor::warning();
    return PVTextColor::gray();
}

bool PVDralUser_Client::validatePassword(const std::string& password) const {
    const auto* proxy = PVSystemScanner_Client::sharedScannerClient()->daemonProxy();
    const auto system = sourceSystem();
    if (!proxy)
        return false;
    // A failed connection answers at once, as two failures.
    return m_daemonPropertyQueue.sync([&] {
        auto answer = proxy->call<&PortavoDaemonProtocol::validatePassword>(
            password, name(), system ? system->primaryIdentifier() : std::nullopt);
        const auto [validity, tokenSuccess] = answer ? *answer : std::tuple(false, false);
        if (!(validity && tokenSuccess)) {
            PVLogging::error(
                "Password validation for user: {} - Validity [{:d}], TokenSuccess [{:d}]", name(),
                validity, tokenSuccess);
        }
        return validity && tokenSuccess;
    });
}

std::optional<PVProperty> PVDralUser_Client::property(std::string_view key) {
    using Self = PVDralUser_Client;
    static const PVPropertyTable<Self> table{
        {"isSecureTokenAuth", &Self::isSecureTokenAuth, &Self::setIsSecureTokenAuth},
        {"extraInfoIncludeCryptwellWarning", &Self::extraInfoIncludeCryptwellWarning,
         &Self::setExtraInfoIncludeCryptwellWarning},
    };
    auto own = table.find(*this, key);
    return own ? own : PVUser::property(key);
}

} // namespace portavo
