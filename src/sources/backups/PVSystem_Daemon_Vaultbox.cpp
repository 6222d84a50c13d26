#include "sources/backups/PVSystem_Daemon_Vaultbox.h"

#include "platform/base/Format.h"
#include "platform/base/text/Localization.h"
#include "sources/backups/PVSystem_Daemon_RemoteBLDiskShare.h"
#include "utils/PVLogging.h"

#include <algorithm>

namespace portavo {

using Vaultbox = PVSystem_Daemon_Vaultbox;

Url Vaultbox::vaultboxURLForHostname(const std::string& host) {
    return Url{.scheme = "vaultbox", .host = host, .path = Path("/")};
}

std::shared_ptr<Vaultbox> Vaultbox::create(const Url& url, std::string humanName) {
    std::shared_ptr<Vaultbox> device(new Vaultbox(std::move(humanName)));
    device->setLocation(url);
    device->setModelID("Vaultbox");
    return device;
}

PVSystem_Daemon::Systems Vaultbox::childSystems() const {
    return m_availableShares.get();
}

void Vaultbox::addRemoteShare(const std::shared_ptr<PVSystem_Daemon_RemoteBLDiskShare>& share) {
    if (!share)
        return;
    m_availableShares.with([&](Systems& shares) {
        shares.push_back(share);
        PVLogging::info("{}: Adding new child: {}", PVSystem_Daemon::description(),
                        share->terseDescription());
        std::ranges::stable_sort(shares, [](const auto& left, const auto& right) {
            const auto a = left->location();
            const auto b = right->location();
            return (a ? a->path.string() : std::string()) < (b ? b->path.string() : std::string());
        });
    });
    didChange("childSystems");
    printSystemHasChanged("Children");
}

std::string Vaultbox::accessibilityDescription() const {
    return localized("ICON_VOCALIS_DESC_VAULTBOX");
}

std::string Vaultbox::prettyPrintChildren() const {
    std::string lines;
    int number = 0;
    for (const auto& share : childSystems())
        lines += fmt::format("\t#{}:\t{}\n", ++number, share->terseDescription());
    return lines;
}

std::string Vaultbox::description() const {
    const auto url = location();
    return fmt::format(
        "{}\nName\t\t:\t{}\nPath\t\t:\t{}\nModelID\t\t:\t{}\nChildren\t:\tCount\t:\t{}\n{}",
        PVSystem_Daemon::description(), humanName(), url ? url->description() : std::string(),
        modelID().value_or(""), childSystems().size(), prettyPrintChildren());
}

} // namespace portavo
