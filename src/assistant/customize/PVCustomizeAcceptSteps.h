#pragma once

#include "platform/base/values/Value.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QWidget;

namespace portavo {

class PVMigrationCustomizeViewController;

/// The steps of the customize view's accept sequence that have screens of their own. Each is made
/// once with the view, which it must not keep alive, shows its tab, alert or sheet over the view's
/// window and carries the sequence on through the closure that it is given. Main queue.

/// The password tab of the users being migrated, and the reminder of the standard users' password.
class PVCustomizePasswordStep {
public:
    virtual ~PVCustomizePasswordStep() = default;
    /// Fills the view's two password lists and, when users need passwords, lays out the tab and
    /// sets the view's collectingPasswords; answers whether the tab is shown now.
    virtual bool setupPasswordCollection() = 0;
    /// Display names of the standard users being migrated.
    virtual std::vector<std::string> getStandardUserNamesWeAreMigrating() const = 0;
    /// The reminder alert; `dismissed` runs once its button ends it.
    virtual void remindToNoteDownPasswordForStandardUsers(const std::vector<std::string>& names,
                                                          std::function<void()> dismissed) = 0;
    /// The content of the view's password tab, asked once; the view's page takes it over and
    /// deletes it with itself.
    virtual QWidget* passwordTab() = 0;
};

/// The name-conflict sheet.
class PVCustomizeConflictStep {
public:
    virtual ~PVCustomizeConflictStep() = default;
    /// Decides who must be shown and shows them; `ended` gets whether the person cancelled. It runs
    /// with false at once, in a later turn or not, when nobody needs to be shown.
    virtual void proceedToConflictResolution(std::function<void(bool cancelled)> ended) = 0;
};

/// What the disk-encryption step decided the request gets.
struct PVCryptwellSubmission {
    bool convert = false;
    std::optional<std::string> user;
    std::optional<std::string> password;
    std::optional<Dictionary> bag;
};

/// The disk-encryption step and its sheet.
class PVCustomizeEncryptionStep {
public:
    virtual ~PVCustomizeEncryptionStep() = default;
    /// Shows the sheet or the conversion offer where they are needed; `ended` gets what the request
    /// is to carry, or none when the person cancelled, which ends the sequence without a
    /// submission.
    virtual void showCryptwellManagementIfNeeded(
        std::function<void(std::optional<PVCryptwellSubmission>)> ended) = 0;
    /// The disk's password as typed on the sheet; none while none was typed.
    virtual std::optional<std::string> fdePassword() const = 0;
};

/// How the view makes its steps. A maker left empty means that step is not available here, and
/// the accept sequence stops before it.
struct PVCustomizeAcceptSteps {
    using View = std::weak_ptr<PVMigrationCustomizeViewController>;
    std::function<std::unique_ptr<PVCustomizePasswordStep>(View)> passwords;
    std::function<std::unique_ptr<PVCustomizeConflictStep>(View)> conflicts;
    std::function<std::unique_ptr<PVCustomizeEncryptionStep>(View)> encryption;

    /// The assistant's own steps.
    static PVCustomizeAcceptSteps standard();
};

} // namespace portavo
