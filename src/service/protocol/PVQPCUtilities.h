#pragma once

#include "platform/base/values/Value.h"
#include "service/protocol/PVPropertyOwner.h"
#include "service/protocol/PVSystemClass.h"

namespace portavo {

/// The codec of property dictionaries, in which systems, users and groups cross between processes.
class PVQPCUtilities {
public:
    PVQPCUtilities() = delete;

    /// True under this key has the reading side log each change. It is no property.
    static constexpr std::string_view auditKey = "audit";
    /// In a system's dictionary: the name of its daemon class.
    static constexpr std::string_view representedClassKey = "representedClass";

    /// By key, what produces the value in place of the object or the dictionary. None skips the
    /// key.
    using SpecialHandlers = std::map<std::string, std::function<Value()>, std::less<>>;

    /// A property that is none is left out. Throws Exception for a key that the object lacks.
    static Dictionary qpcDictForObject(PVPropertyOwner& object, const PVPropertyKeys& keys,
                                       const SpecialHandlers& specialHandlers = {});

    /// Sets the properties that differ: those of `propertyKeyOrder`, or else all that the
    /// dictionary has. A key that cannot be set is logged and skipped.
    ///
    /// Unless `duringInit`, each is set on the main queue, so this must not be called while the
    /// main queue waits for the caller.
    static void update(PVPropertyOwner& object, const Dictionary& dictionary,
                       const SpecialHandlers& specialHandlers = {},
                       const std::optional<std::vector<std::string>>& propertyKeyOrder = {},
                       bool duringInit = false);
};

} // namespace portavo
