#pragma once

#include "platform/base/values/Value.h"

#include <QLocale>
#include <QString>
#include <QStringList>

namespace portavo {

/// Shows a pairing code as the other computer shows it: at least six digits, zeros in front.
/// Digits are Arabic-Indic when the person's first language is Arabic, and the padding zeros are
/// of the same digits. Stateless once made; any thread.
class PVPasscodeTransformer {
public:
    static constexpr char className[] = "PVPasscodeTransformer";

    explicit PVPasscodeTransformer(const QStringList& preferredLanguages = QLocale().uiLanguages());

    /// A number as its padded digits; any other value as it came.
    Value transformedValue(const Value& value) const;
    /// What transformedValue() makes of a number: its text.
    static Value::Kind transformedValueClass() { return Value::Kind::String; }

private:
    static constexpr int width = 6;

    QLocale m_locale;
};

} // namespace portavo
