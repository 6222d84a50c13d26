#include "service/daemon/PVSystemDictionary.h"

#include "service/protocol/PVQPCUtilities.h"
#include "sources/PVSystem_Daemon.h"
#include "utils/PVLogging.h"

namespace portavo {

std::optional<Dictionary> qpcDictFromSystem(PVSystem& system, bool includeOneTimeData) {
    auto* daemonSystem = dynamic_cast<PVSystem_Daemon*>(&system);
    if (!daemonSystem) {
        PVLogging::error("Error: system ({}) is not of expected class", system);
        return std::nullopt;
    }

    const PVSystemClass systemClass = daemonSystem->systemClass();
    PVPropertyKeys keys = guiMonitorKeys(systemClass);
    keys.merge(guiInterestedKeys(systemClass));
    if (includeOneTimeData)
        keys.merge(guiInterestedOneTimeKeys(systemClass));

    auto childIdentifiers = [daemonSystem] {
        Set identifiers;
        for (const auto& child : daemonSystem->childSystems()) {
            if (auto identifier = child->primaryIdentifier())
                identifiers.insert(identifier->toValue());
        }
        return identifiers.empty() ? Value() : Value::arrayOf(identifiers);
    };
    auto freeSpace = [daemonSystem] { return Value(daemonSystem->freeSpace()); };
    // The state is read before the rest, as a mirror takes it after the rest: what the system
    // learnt before its state changed (a PC's components before it is said to be mounted) is then
    // in every dictionary that brings the new state, even when both change while this one is
    // read.
    Value state = daemonSystem->property("state")->get();
    Dictionary dictionary =
        PVQPCUtilities::qpcDictForObject(system, keys,
                                         {{"childSystems", childIdentifiers},
                                          {"freeSpace", freeSpace},
                                          {"state", [&state] { return state; }}});
    put(dictionary, PVQPCUtilities::representedClassKey, daemonSystem->className());
    return dictionary;
}

} // namespace portavo
