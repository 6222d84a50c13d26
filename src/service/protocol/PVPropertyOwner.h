#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace portavo {

class Value;

/// One property of one object, reached by name.
struct PVProperty {
    std::function<Value()> get;
    /// Empty if the property is read-only. Throws Exception for a value of the wrong type.
    std::function<void(const Value&)> set;
};

/// An object that can be written to, or updated from, a property dictionary. A class answers from
/// its PVPropertyTable, and leaves other keys to its base:
///
///     std::optional<PVProperty> Volume::property(std::string_view key) {
///         static const PVPropertyTable<Volume> table{
///             {"isPasswordLocked", &Volume::isPasswordLocked},
///             {"protocol", &Volume::protocol, &Volume::setProtocol},
///         };
///         auto own = table.find(*this, key);
///         return own ? own : Base::property(key);
///     }
class PVPropertyOwner {
public:
    virtual ~PVPropertyOwner() = default;

    /// None for an unknown key. The answer must not outlive the object.
    virtual std::optional<PVProperty> property(std::string_view key) = 0;
    virtual std::string description() const = 0;
};

} // namespace portavo
