#include "service/protocol/PVQPCUtilities.h"

#include "platform/base/Exception.h"
#include "platform/base/queues/Queue.h"
#include "utils/PVLogging.h"

namespace portavo {

namespace {

PVProperty requireProperty(PVPropertyOwner& object, std::string_view key) {
    if (auto property = object.property(key))
        return std::move(*property);
    throw Exception("UnknownKeyException", fmt::format("There is no property \"{}\".", key));
}

void setNow(PVPropertyOwner& object, std::string_view key, const Value& value) {
    const PVProperty property = requireProperty(object, key);
    if (!property.set)
        throw Exception("UnknownKeyException",
                        fmt::format("The property \"{}\" is read-only.", key));
    property.set(value);
}

void set(PVPropertyOwner& object, std::string_view key, const Value& value, bool duringInit) {
    if (Queue::main().isCurrent())
        return setNow(object, key, value);

    auto setOrLog = [&] {
        try {
            setNow(object, key, value);
        } catch (const std::exception& exception) {
            PVLogging::error("(Main Thread) Caught exception trying to update key {}. Exception: "
                             "{}. Our current state: {}",
                             key, exception.what(), object);
        }
    };
    if (duringInit)
        setOrLog();
    else
        Queue::main().sync(setOrLog);
}

bool needsSetting(PVPropertyOwner& object, std::string_view key, const Value& newValue,
                  bool audit) {
    const Value oldValue = requireProperty(object, key).get();
    if (oldValue.isNone())
        return true;
    if (oldValue == newValue)
        return false;
    if (audit)
        PVLogging::error("Property \"{}\" state change: \"{}\" -> \"{}\"", key, oldValue, newValue);
    return true;
}

std::vector<std::string> keysOf(const Dictionary& dictionary) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : dictionary)
        keys.push_back(key);
    return keys;
}

} // namespace

Dictionary PVQPCUtilities::qpcDictForObject(PVPropertyOwner& object, const PVPropertyKeys& keys,
                                            const SpecialHandlers& specialHandlers) {
    Dictionary dictionary;
    for (const std::string& key : keys) {
        auto handler = specialHandlers.find(key);
        put(dictionary, key,
            handler != specialHandlers.end() ? handler->second()
                                             : requireProperty(object, key).get());
    }
    return dictionary;
}

void PVQPCUtilities::update(PVPropertyOwner& object, const Dictionary& dictionary,
                            const SpecialHandlers& specialHandlers,
                            const std::optional<std::vector<std::string>>& propertyKeyOrder,
                            bool duringInit) {
    const bool audit = lookUp(dictionary, auditKey).isTrue();
    for (const std::string& key : propertyKeyOrder ? *propertyKeyOrder : keysOf(dictionary)) {
        if (key == auditKey)
            continue;
        try {
            if (auto handler = specialHandlers.find(key); handler != specialHandlers.end()) {
                if (const Value value = handler->second(); !value.isNone())
                    set(object, key, value, duringInit);
            } else if (const Value& value = lookUp(dictionary, key);
                       needsSetting(object, key, value, audit)) {
                set(object, key, value, duringInit);
            }
        } catch (const std::exception& exception) {
            PVLogging::error(
                "Caught exception trying to update key {}. Exception: {}. Our current state: {}",
                key, exception.what(), object);
        }
    }
}

} // namespace portavo
