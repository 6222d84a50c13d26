#include "assistant/PVAssistantLayouts.h"

#include "assistant/PVAssistantText.h"
#include "assistant/customize/PVSheetWindow.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace portavo {
namespace {

/// A large view's frame, which its controller fills as it awakes.
PVViewController::Layout frame(const char* objectName) {
    return [objectName] {
        auto* view = new QWidget;
        view->setObjectName(objectName);
        return view;
    };
}

/// The sheet in which a server is added by its address.
QWidget* connectOtherServer() {
    auto* sheet = new PVSheetWindow;
    sheet->setObjectName("ConnectOtherServer");
    sheet->setAccessibleName(qtext(localized("CONNECT_OTHER_SERVER_TITLE")));
    sheet->titleLabel()->setText(qtext(localized("CONNECT_OTHER_SERVER_TITLE")));
    sheet->explanationLabel()->setText(qtext(localized("CONNECT_OTHER_SERVER_EXPLANATION")));
    auto* field = new QLineEdit;
    field->setObjectName("connectOtherServer");
    field->setAccessibleName(qtext(localized("CONNECT_OTHER_SERVER_FIELD")));
    field->setPlaceholderText(qtext(localized("CONNECT_OTHER_SERVER_PLACEHOLDER")));
    sheet->content()->addWidget(field);
    auto* status = new QLabel;
    status->setObjectName("connectOtherServerStatus");
    status->setTextFormat(Qt::PlainText);
    status->setWordWrap(true);
    sheet->content()->addWidget(status);
    sheet->addButton(localized("BUTTON_CANCEL"), {})->setObjectName("clickConnectOtherCancel");
    sheet->addButton(localized("CONNECT_OTHER_SERVER_CONNECT"), {}, true)
        ->setObjectName("clickConnectOtherOK");
    return sheet;
}

} // namespace

const std::map<std::string, PVViewController::Layout, std::less<>>& assistantLayouts() {
    static const std::map<std::string, PVViewController::Layout, std::less<>> all = {
        {"SelectSourceView", frame("selectSourceView")},
        {"PVMigrationCustomizeView", frame("PVMigrationCustomizeView")},
        {"PVMigrationProgressView", frame("PVMigrationProgressView")},
        {"ConnectOtherServer", connectOtherServer},
    };
    return all;
}

} // namespace portavo
