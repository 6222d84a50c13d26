/*
 * Moves a share from wanted to connected over repeated calls, taking up whatever the scanner lists
 * at the time. Flags kept in the object remember what was already asked for, so a repeated call
 * does not ask twice. A share that is not listed yet ends the call with nothing to report, and the
 * backup images get their turn only in a call that neither requests the mount nor finds it failed.
 */
#include "rig/drive/ShareSource.h"

#include "platform/base/Format.h"
#include "service/client/PVSystemScanner_Client.h"
#include "service/client/PVSystem_Client.h"
#include "service/client/systems/PVSystem_Client_BLSparseBundle.h"

namespace portavo::drive {

std::optional<std::string> ShareSource::look(PVSystemScanner_Client& scanner) {
    if (m_options.share && !m_added) {
        m_added = true;
        Url typed = *m_options.share;
        if (m_options.sharePassword)
            typed.password = *m_options.sharePassword;
        fmt::print("Adding the share {}\n", m_options.share->description());
        scanner.addNonChimewellRemoteShare(typed);
    }

    std::shared_ptr<PVSystem_Client> share;
    for (const auto& system : scanner.allSystems()) {
        const auto location = system->location();
        // Among manual mounts, host and path decide the match; a password in the address plays no
        // part. If several systems match, the last one listed wins.
        if (m_options.share && system->systemType() == PVSystemType::ManualMount && location &&
            location->host == m_options.share->host &&
            location->path.isSameAs(m_options.share->path))
            share = system;
        if (m_options.device && system->systemType() == PVSystemType::Vaultbox &&
            system->systemName() == m_options.device) {
            const auto shares = system->childSystems();
            if (!shares.empty())
                share = shares.front();
        }
    }
    if (!share)
        return std::nullopt;
    const PVSystemState state = share->state();
    // A share in another state, such as Mounted, needs no request. After the request the call
    // ends, and a later look judges the outcome.
    if (!m_mountAsked &&
        (state == PVSystemState::NotMounted || state == PVSystemState::MountFailed)) {
        m_mountAsked = true;
        fmt::print("Connecting the share {}\n", share->displayName());
        if (m_options.sharePassword)
            scanner.mountWithPassword(*share, *m_options.sharePassword);
        else
            scanner.mount(*share);
        return std::nullopt;
    }
    if (m_mountAsked && state == PVSystemState::MountFailed)
        return fmt::format("could not connect the share {}", share->displayName());

    for (const auto& system : scanner.allSystems()) {
        const auto image = std::dynamic_pointer_cast<PVSystem_Client_BLSparseBundle>(system);
        const auto identifier = system->primaryIdentifier();
        if (!image || !image->encryptedBundle() || !m_options.imagePassword || !identifier ||
            image->state() == PVSystemState::Mounted || image->state() == PVSystemState::Mounting ||
            m_typedImages.contains(identifier->description()))
            continue;
        // Noted before the request, so that a password that fails is not typed again at the next
        // change.
        m_typedImages.insert(identifier->description());
        fmt::print("Typing the password of the backup image {}\n", image->displayName());
        scanner.mountWithPassword(*image, *m_options.imagePassword);
    }
    return std::nullopt;
}

} // namespace portavo::drive
