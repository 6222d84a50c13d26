#pragma once

#include <functional>
#include <memory>

class QWidget;

namespace portavo {

class PVConflictResolutionViewController;
class PVCustomizeTree_Client;

/// The name-conflict step of the customize view's accept sequence: it decides which selected
/// users the name-conflict sheet must show and shows it. The view owns it, with its sheet.
/// Main queue.
class PVConflictResolution {
public:
    PVConflictResolution();
    ~PVConflictResolution();
    PVConflictResolution(const PVConflictResolution&) = delete;
    PVConflictResolution& operator=(const PVConflictResolution&) = delete;

    /// `ended` gets whether the person cancelled the sheet; it gets false at once when no sheet
    /// is needed. The view goes on to the disk-encryption step unless it was cancelled.
    /// `sufficientSpaceToMigrate` is the view's.
    void proceedToConflictResolution(const std::shared_ptr<PVCustomizeTree_Client>& tree,
                                     bool sufficientSpaceToMigrate, QWidget* window,
                                     std::function<void(bool cancelled)> ended);
    /// This computer has an administrator with a secure token.
    static bool hasAtleastOneSecureTokenHoldingAdmin();

    /// The one-to-one sheet is on show; no operation of the view reads it.
    bool simpleModeResolveSeen() const { return m_simpleModeResolveSeen; }
    PVConflictResolutionViewController& conflictResolutionViewController() const {
        return *m_sheet;
    }

private:
    std::unique_ptr<PVConflictResolutionViewController> m_sheet;
    bool m_simpleModeResolveSeen = false;
};

} // namespace portavo
