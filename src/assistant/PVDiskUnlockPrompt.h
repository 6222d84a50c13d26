#pragma once

#include "platform/base/Service.h"
#include "service/protocol/PVPrimaryIdentifier.h"

#include <QRect>

namespace portavo {

/// Asks for the password of an encrypted volume that has come back, over the assistant's window,
/// and unlocks it. unlock() blocks until the prompt ends; call it off the main queue.
class PVDiskUnlockPrompt : public Service<PVDiskUnlockPrompt> {
public:
    static std::shared_ptr<PVDiskUnlockPrompt> createDefault();

    /// True only when the volume was unlocked; false after a cancel or a failure.
    virtual bool unlock(const PVPrimaryIdentifier& volume, QRect overFrame) = 0;

    /// Makes the platform's unlock window, which the mirrors of locked volumes open, this prompt.
    static void standInForTheUnlockWindow();
};

} // namespace portavo
