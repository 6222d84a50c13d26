#pragma once

#include "platform/disks/KeySlots.h"
#include "platform/files/Path.h"
#include "rig/sample/Computers.h"

#include <functional>
#include <optional>

/// Encrypted volumes and backup images to read from (docs/backups.md). They are made through a
/// loop mount of their own, so the process needs root and a mount namespace that it may change.
namespace portavo::sample {

/// Fills a volume's root, a folder of the host.
using Filler = std::function<Result<void>(const HostPath& root)>;

struct EncryptedVolumeSample {
    /// Only this account's password unlocks it.
    std::string shortName;
    std::string password;
    KeyDerivation derivation = KeyDerivation::cheap();
};

/// Makes an ext4 image at `image` that holds an encrypted volume, filled by `fill`. The
/// ".volume.plist" that the filler writes at the root is copied beside the encrypted folder, so
/// that the volume is named while it is locked.
Result<void> makeEncryptedVolumeImage(const HostPath& image, const EncryptedVolumeSample& sample,
                                      const Filler& fill);

/// Short names and passwords of accounts that are to unlock a volume.
using UnlockUsers = std::vector<std::pair<std::string, std::string>>;
/// Fills a volume's root and answers who is to unlock it, which must be somebody.
using UnlockingFiller = std::function<Result<UnlockUsers>(const HostPath& root)>;

/// The same, with the accounts that unlock the volume known only once it is filled.
Result<void> makeEncryptedVolumeImage(const HostPath& image, const UnlockingFiller& fill,
                                      const KeyDerivation& derivation = KeyDerivation::cheap());

struct BackupImageSample {
    /// The bundle's name without its extension.
    std::string name;
    std::string extension = ".backupbundle";
    std::optional<std::string> modelID;
    /// An encrypted image has this password, under the account "backup".
    std::optional<std::string> password;
    KeyDerivation derivation = KeyDerivation::cheap();
};

/// Makes a backup image in `folder`, whose file system (for an encrypted image, its encrypted
/// folder) `fill` fills with a backup volume's layout. Answers the bundle.
Result<HostPath> makeBackupImage(const HostPath& folder, const BackupImageSample& sample,
                                 const Filler& fill);

/// The path of the ext4 image inside a backup image.
HostPath imageFileOf(const HostPath& bundle);

/// Fills a backup volume's top with one completed backup of the old sample computer, made on
/// 27 December 2026, in the layout of docs/backups.md. Answers the computer that was backed up.
Result<Computer> addBackupOfOldComputer(const HostPath& top);

} // namespace portavo::sample
