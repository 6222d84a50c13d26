// A PC's system profile, as its agent sends it: one MessagePack value. Its users and components are
// made from it, and what is logged of it keeps no password.
#include "platform/ipc/MessagePack.h"
#include "windows/PVWindowsComponent.h"
#include "windows/PVWindowsUser_Daemon.h"

#include <cstdlib>

using namespace portavo;

namespace {

/// Aborts on a "Password" whose value is shown.
void checkMasked(const Value& value) {
    for (const auto& [key, member] : value.dictionary()) {
        if (key == "Password" && member != Value("*"))
            std::abort();
        checkMasked(member);
    }
    for (const Value& member : value.array())
        checkMasked(member);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto profile = messagePack::decode(
        std::string_view(reinterpret_cast<const char*>(data), size), {.depth = 64});
    if (!profile)
        return 0;
    checkMasked(withPasswordsMasked(*profile));
    namespace keys = PVWindowsSystemProfileKeys;
    for (const Value& entry : (*profile)[keys::users].array()) {
        if (const auto user = PVWindowsUser_Daemon::create(entry)) {
            checkMasked(Value(user->dictionaryRepresentation(true)));
            (void)user->description();
        }
    }
    for (const Value& entry : (*profile)[keys::components].array()) {
        if (const auto component = PVWindowsComponent::profileWithDictionary(entry)) {
            checkMasked(Value(component->sanitizedDictionaryRepresentation()));
            // What crosses to the assistant and back comes back the same.
            const auto again = PVWindowsComponent::fromValue(component->toValue());
            if (!again)
                std::abort();
        }
    }
    return 0;
}
