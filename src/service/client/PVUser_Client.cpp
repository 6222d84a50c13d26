#include "service/client/PVUser_Client.h"

#include "platform/base/text/Localization.h"
#include "service/protocol/PVQPCUtilities.h"

namespace portavo {

void PVUser_Client::applyDictionary(const Dictionary& dictionary,
                                    std::weak_ptr<PVSystem> sourceSystem) {
    m_sourceSystem = std::move(sourceSystem);
    PVQPCUtilities::update(*this, dictionary, {}, std::nullopt, true);
}

void PVUser_Client::setClearPassword(std::optional<std::string> password) {
    m_clearPassword.set(std::move(password));
}

std::string PVUser_Client::displayName() const {
    std::string full = fullName();
    return full.empty() ? name() : full;
}

std::optional<std::string> PVUser_Client::displayExtraInfo() {
    if (userConflictState() != 0) {
        setNeedsAttention(true);
        return std::nullopt;
    }
    if (shouldOverwriteConflictedShortName())
        return localized("USER_WILL_OVERWRITE");
    return std::nullopt;
}

PVTextColor PVUser_Client::extraInfoColor() const {
    return userConflictState() != 0 ? PVTextColor::warning() : PVTextColor::gray();
}

} // namespace portavo
