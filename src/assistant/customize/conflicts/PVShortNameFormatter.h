#pragma once

#include <QValidator>

#include <optional>
#include <string>

namespace portavo {

/// Turns whatever is typed into the short-name field into a valid account name while it is
/// typed: text that would make an invalid name is replaced by the name generated from it.
class PVShortNameFormatter : public QValidator {
public:
    using QValidator::QValidator;

    static std::string stringForObjectValue(const std::optional<std::string>& value);
    /// Always succeeds with a copy of the text.
    static std::string getObjectValueForString(const std::string& text);
    /// Valid exactly when the text is the name generated from it; that name is always offered
    /// as the replacement.
    static bool isPartialStringValid(const std::string& partial, std::string* newEditingString,
                                     std::string* errorDescription);

    // QValidator
    State validate(QString& input, int& position) const override;
};

} // namespace portavo
