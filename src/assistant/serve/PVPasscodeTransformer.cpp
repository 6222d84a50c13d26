#include "assistant/serve/PVPasscodeTransformer.h"

#include <cmath>

namespace portavo {

PVPasscodeTransformer::PVPasscodeTransformer(const QStringList& preferredLanguages) {
    if (!preferredLanguages.isEmpty() && preferredLanguages.front() == QStringLiteral("ar"))
        m_locale = QLocale(QLocale::Arabic);
    m_locale.setNumberOptions(QLocale::OmitGroupSeparator);
}

Value PVPasscodeTransformer::transformedValue(const Value& value) const {
    if (!value.isNumber())
        return value;
    const auto whole = value.asInteger();
    const qlonglong number =
        whole ? static_cast<qlonglong>(*whole) : std::llround(value.asReal().value_or(0));
    // Padded with the zero of the digits it is written in, so that no code mixes two scripts.
    const QString zero = m_locale.toString(0);
    QString digits = m_locale.toString(number);
    while (digits.size() < width * zero.size())
        digits.prepend(zero);
    return Value(digits.toStdString());
}

} // namespace portavo
