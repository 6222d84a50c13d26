#pragma once

#include <QPointer>

#include <memory>
#include <optional>
#include <string>

class QLabel;
class QLineEdit;
class QWidget;

namespace portavo {

class PVSheetWindow;
class PVSystem_Client_BLSparseBundle;

/// The sheet that asks for the password of an encrypted backup disk image and mounts the image
/// with it. The password lives only while the sheet is open. The outcome arrives later as a
/// change of the image's state. Main queue.
class PVAuthenticatedMountWindowController {
public:
    PVAuthenticatedMountWindowController();
    ~PVAuthenticatedMountWindowController();
    PVAuthenticatedMountWindowController(const PVAuthenticatedMountWindowController&) = delete;
    PVAuthenticatedMountWindowController&
    operator=(const PVAuthenticatedMountWindowController&) = delete;

    /// Attaches the sheet to `window`, or shows it on its own when there is none.
    void showForSystem(const std::shared_ptr<PVSystem_Client_BLSparseBundle>& system,
                       QWidget* window);
    void pressedUnlock();
    void pressedCancel();
    /// Ends the sheet, and forgets the image and the password.
    void dismissWindow();

    std::shared_ptr<PVSystem_Client_BLSparseBundle> lockedSystem() const { return m_lockedSystem; }
    /// What the field holds.
    std::string password() const;
    void setPassword(const std::string& password);
    /// Why the image's last mount failed, when the sheet asks again; empty otherwise.
    std::string reason() const;
    /// Null while the sheet is not shown.
    QWidget* window() const;
    bool isShown() const;

private:
    void buildWindow();

    std::shared_ptr<PVSystem_Client_BLSparseBundle> m_lockedSystem;
    QPointer<QWidget> m_sheetWindow;
    QPointer<PVSheetWindow> m_window;
    QLabel* m_reasonLabel = nullptr;
    QLineEdit* m_field = nullptr;
};

} // namespace portavo
