#include "service/client/PVGroup_Client.h"

#include "service/protocol/PVQPCUtilities.h"

namespace portavo {

std::shared_ptr<PVGroup_Client> PVGroup_Client::create(const Dictionary& dictionary) {
    std::shared_ptr<PVGroup_Client> group(new PVGroup_Client);
    PVQPCUtilities::update(*group, dictionary, {}, std::nullopt, true);
    return group;
}

} // namespace portavo
