#pragma once

#include "platform/base/values/Value.h"

#include <memory>
#include <optional>
#include <string>

namespace portavo {

/// Turns the numbers of an enumeration into the English names that logs and analytics use, and
/// perhaps back. Transformers have no state, and the registry is thread-safe.
class PVValueTransformer {
public:
    virtual ~PVValueTransformer() = default;

    /// None only for none. What the transformer has no name for comes back as its plain text.
    virtual std::optional<std::string> transformedValue(const Value& value) const = 0;
    virtual bool allowsReverseTransformation() const { return false; }
    /// 0 for anything but one of the names.
    virtual std::int64_t reverseTransformedValue(const Value&) const { return 0; }

    /// A transformer class is found by its name without having been registered. Null for any other.
    static std::shared_ptr<const PVValueTransformer> valueTransformerForName(std::string_view name);
    static void setValueTransformer(std::shared_ptr<const PVValueTransformer> transformer,
                                    std::string name);
};

} // namespace portavo
