// A computer's advertisement: the TXT strings of its DNS-SD record, in their wire form, as the
// browser hands them on and the daemon makes a source of them for the assistant.
#include "networking/session/PVNResponder.h"
#include "platform/ipc/MessagePack.h"
#include "service/daemon/PVSystemDictionary.h"
#include "sources/network/PVSystem_Daemon_Network.h"

#include <avahi-common/strlst.h>

using namespace portavo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    AvahiStringList* strings = nullptr;
    if (avahi_string_list_parse(data, size, &strings) < 0)
        return 0;
    PVNTxtRecord record = PVNResponder::txtRecord(strings);
    avahi_string_list_free(strings);
    const auto source =
        PVSystem_Daemon_Network::create(PVNNetworkSession::create(), "Peer", std::move(record));
    if (const auto dictionary = qpcDictFromSystem(*source, true))
        (void)messagePack::encode(Value(*dictionary));
    return 0;
}
