#pragma once

#include "platform/files/Anchor.h"
#include "rig/sample/Builder.h"

/// Believable DralOS computers to migrate between. The folder is made if need be and must be
/// empty. No system root need be open.
namespace portavo::sample {

struct Computer {
    std::string name;
    std::string volumeName;
    std::string volumeUUID;
    /// The ordinary ones, with the passwords that were chosen for them.
    std::vector<Account> accounts;

    /// Throws if there is none.
    const Account& account(std::string_view shortName) const;
};

/// Anchors a host folder, made if need be, that must be empty but for "lost+found".
Result<files::Anchor> anchorEmptyFolder(const HostPath& folder);

/// A used computer with DralOS 12.6.1 on the volume "Old Disk": the administrator "anna" (501) and
/// the standard account "ben" (502) with filled homes, their group "family" (503), the applications
/// "Sketchpad" and "Ledger", settings, a printer, and other files in "/Projects".
Result<Computer> makeOldComputer(const HostPath& folder);
/// The same in an empty folder that is open already.
Result<Computer> makeOldComputer(const Path& root);

/// A fresh computer with DralOS 14.1 on the volume "New Disk". Its only ordinary account is the
/// administrator "nora" (501), who has no secure token.
Result<Computer> makeNewComputer(const HostPath& folder);

} // namespace portavo::sample
