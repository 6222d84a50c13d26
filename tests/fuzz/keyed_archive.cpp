// Keyed archives: a request as the queue, the request in flight and History keep it.
#include "Scratch.h"

#include "engine/request/PVMigrationRequest.h"
#include "platform/base/values/PropertyList.h"

#include <exception>

using namespace portavo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    (void)fuzz::scratchRoot();
    const auto value = archive::decode(std::string_view(reinterpret_cast<const char*>(data), size),
                                       PVMigrationRequest::archiveClasses());
    if (!value)
        return 0;
    try {
        if (const auto request = PVMigrationRequest::decode(*value); request && *request)
            (void)archive::encode(Value((*request)->encode()));
    } catch (const std::exception&) {
        // As the queue's reader does: a file that it cannot take is set aside.
    }
    return 0;
}
