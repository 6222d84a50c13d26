#include "sources/backups/PVSystem_Daemon_RemoteDiskShare.h"

#include "platform/base/text/Localization.h"
#include "platform/disks/NetworkShares.h"
#include "utils/PVLogging.h"

namespace portavo {

using ManualShare = PVSystem_Daemon_RemoteDiskShare;

std::shared_ptr<ManualShare> ManualShare::create(const Url& url, std::string humanName,
                                                 PVRemoteShareFlags flags,
                                                 std::optional<PVLongTermIdentifier> parent) {
    std::shared_ptr<ManualShare> share(
        new ManualShare(std::move(humanName), flags, std::move(parent)));
    return share->initWithURL(url) ? share : nullptr;
}

std::optional<Icon> ManualShare::volumeIcon() const {
    return Icon{"com.quinvo.generic-backlore-disk"};
}

std::string ManualShare::accessibilityDescription() const {
    return localized("ICON_VOCALIS_DESC_REMOTE_DISK");
}

bool ManualShare::mountAuthenticated(bool searchForBackups) {
    const std::optional<Url> url = location();
    if (!url) {
        setState(PVSystemState::MountFailed);
        return false;
    }
    Url withPassword = *url;
    if (auto typed = password())
        withPassword.password = *typed;
    const Result<std::vector<Path>> mounted = NetworkShares::shared()->mountURL(withPassword);
    if (!mounted) {
        const Error& error = mounted.error();
        PVLogging::error("Couldn't mount {} {} {}", url->description(), error.message(),
                         error.code());
        PVLogging::error("Mount Failure was: {}", error);
        setState(PVSystemState::MountFailed);
        return false;
    }
    if (mounted->empty())
        return true;
    setState(PVSystemState::MountingBackups);
    setShareName(mounted->front().withoutTrailingSlash().name());
    if (searchForBackups)
        for (const Path& mountPoint : *mounted)
            searchForBackupsAtMountpoint(mountPoint.asFolder());
    setState(PVSystemState::Mounted);
    return true;
}

} // namespace portavo
