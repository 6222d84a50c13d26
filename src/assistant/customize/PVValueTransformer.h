#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace portavo {

/// The base of the transformers that the customize layout finds by name. Any thread.
class PVValueTransformer {
public:
    virtual ~PVValueTransformer() = default;

    /// A later one of the same name replaces the earlier.
    static void setValueTransformer(std::shared_ptr<const PVValueTransformer> transformer,
                                    std::string name);
    /// None when nothing has that name.
    static std::shared_ptr<const PVValueTransformer> valueTransformerForName(std::string_view name);
    /// As the named one of that kind; none when the name is unknown or of another kind.
    template <typename Kind>
    static std::shared_ptr<const Kind> named(std::string_view name) {
        return std::dynamic_pointer_cast<const Kind>(valueTransformerForName(name));
    }
};

} // namespace portavo
