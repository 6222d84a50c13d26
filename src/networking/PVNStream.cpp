#include "networking/PVNStream.h"

#include "platform/base/values/Value.h"
#include "platform/ipc/MessagePack.h"

namespace portavo {

Result<void> PVNStream::sendValue(const Value& value) {
    return send(messagePack::encode(value));
}

Result<Value> PVNStream::receiveValue() {
    auto message = TRY(receive());
    return messagePack::decode(message, {.size = maximumMessageSize, .depth = 32});
}

} // namespace portavo
