// A message between processes: one MessagePack value, and a submitted request inside it.
#include "engine/request/PVMigrationRequest.h"
#include "platform/ipc/MessagePack.h"

#include <exception>

using namespace portavo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto message =
        messagePack::decode(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!message)
        return 0;
    const std::string again = messagePack::encode(*message);
    if (!messagePack::decode(again))
        __builtin_trap();
    // A call is [kind, identifier, arguments, name]; the dispatch closes the connection when an
    // argument cannot be taken.
    const Array& call = message->array();
    for (const Value& argument : call.size() == 4 ? call[2].array() : Array()) {
        try {
            if (argument.is(Value::Kind::Dictionary))
                (void)PVMigrationRequest::fromQPCDict(argument);
        } catch (const std::exception&) {
        }
    }
    return 0;
}
