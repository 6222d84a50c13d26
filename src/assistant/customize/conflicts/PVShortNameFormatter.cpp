#include "assistant/customize/conflicts/PVShortNameFormatter.h"

#include "platform/base/text/Localization.h"
#include "platform/directory/AccountName.h"

namespace portavo {

std::string PVShortNameFormatter::stringForObjectValue(const std::optional<std::string>& value) {
    return value.value_or(std::string());
}

std::string PVShortNameFormatter::getObjectValueForString(const std::string& text) {
    return text;
}

bool PVShortNameFormatter::isPartialStringValid(const std::string& partial,
                                                std::string* newEditingString,
                                                std::string* errorDescription) {
    const std::string generated = accountName::generate(partial);
    if (newEditingString)
        *newEditingString = generated;
    if (errorDescription)
        *errorDescription = localized("FAILED_SHORT_NAME_VALIDATION");
    return partial == generated;
}

QValidator::State PVShortNameFormatter::validate(QString& input, int& position) const {
    std::string replacement;
    if (!isPartialStringValid(input.toStdString(), &replacement, nullptr)) {
        // Keep the cursor where it was relative to the end, as the characters dropped lie
        // before it as often as after.
        const qsizetype fromEnd = input.size() - position;
        input = QString::fromStdString(replacement);
        position = static_cast<int>(std::max<qsizetype>(0, input.size() - fromEnd));
    }
    return Acceptable;
}

} // namespace portavo
