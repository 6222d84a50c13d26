/*
 * Runs the sheet in which the person types a server's address, and turns that text into a URL for
 * the scanner client. The text lives in m_connectOtherServer, which follows the field as it is
 * edited and is written back to it by setConnectOtherServer. OK reads that text, completes a
 * missing scheme, and either shows why the address is refused or hands it on and ends the sheet.
 * Opening, messages and rewrites of the field are queued on the main queue rather than done in the
 * call.
 */
#include "assistant/PVAssistantText.h"
#include "assistant/source/PVSelectSourceViewController.h"
#include "platform/base/queues/Queue.h"
#include "platform/base/queues/Weakly.h"
#include "platform/base/text/Text.h"
#include "platform/disks/NetworkShares.h"
#include "service/client/PVSystemScanner_Client.h"
#include "utils/PVLogging.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace portavo {

using Chooser = PVSelectSourceViewController;

namespace {

/// Usable when it parses and names a host or a path.
std::optional<Url> usableURL(const std::string& text) {
    // Without a scheme it is a server's name with a path, such as "nas/Backups", to be completed.
    auto url = text.contains("://") ? Url::parse(text)
               : text.contains('%') ? std::optional(Url{.path = Path(Url::percentDecoded(text))})
                                    : std::optional(Url{.path = Path(text)});
    // A lone "/" has an empty host and a root path, so it is refused; "nas" passes, with its name
    // still in the path.
    if (!url || (url->host.empty() && (url->path.empty() || url->path.isRoot())))
        return std::nullopt;
    return url;
}

/// Every character outside those that a URL's query allows, percent-encoded.
std::string percentEncodedForQuery(const std::string& text) {
    return Url::percentEncoded(text, "!$&'()*+,;=:@/?");
}

} // namespace

void Chooser::pressedConnectOther() {
    Queue::main().async(weakly(this, [this] {
        if (!m_connectOtherServerSheet)
            loadConnectOtherServerSheet();
        PVSheetWindow* sheet = connectOtherServerWindow();
        // A layout that failed to load leaves no window, and the field and label pointers used
        // below are then null.
        if (!sheet)
            return;
        m_connectOtherServerStatus.clear();
        m_connectOtherServerStatusLabel->clear();
        setConnectOtherServer(std::nullopt);
        sheet->showOver(alertWindow());
        m_connectOtherServerField->setFocus();
    }));
}

void Chooser::loadConnectOtherServerSheet() {
    auto sheet = PVViewController::create("ConnectOtherServer", weak_from_this());
    auto* window = dynamic_cast<PVSheetWindow*>(sheet ? sheet->view() : nullptr);
    auto* field = window ? window->findChild<QLineEdit*>("connectOtherServer") : nullptr;
    auto* status = window ? window->findChild<QLabel*>("connectOtherServerStatus") : nullptr;
    auto* connect = window ? window->findChild<QPushButton*>("clickConnectOtherOK") : nullptr;
    auto* cancel = window ? window->findChild<QPushButton*>("clickConnectOtherCancel") : nullptr;
    if (!field || !status || !connect || !cancel) {
        PVLogging::error("The layout ConnectOtherServer lacks the sheet's controls");
        return;
    }
    m_connectOtherServerField = field;
    m_connectOtherServerStatusLabel = status;
    // textEdited fires for typing but not for setText, so setConnectOtherServer does not come back
    // through here. With the window as context, the connection ends when the window does.
    QObject::connect(field, &QLineEdit::textEdited, window,
                     [this](const QString& text) { m_connectOtherServer = text.toStdString(); });
    QObject::connect(connect, &QPushButton::clicked, window, [this] { clickConnectOtherOK(); });
    QObject::connect(cancel, &QPushButton::clicked, window, [this] { clickConnectOtherCancel(); });
    window->setEscapeAction([this] { clickConnectOtherCancel(); });
    // Stored last: after a failed load the member stays null, and the next press tries the layout
    // again.
    m_connectOtherServerSheet = std::move(sheet);
}

PVSheetWindow* Chooser::connectOtherServerWindow() const {
    return m_connectOtherServerSheet
               ? dynamic_cast<PVSheetWindow*>(m_connectOtherServerSheet->view())
               : nullptr;
}

void Chooser::setConnectOtherServer(std::optional<std::string> address) {
    m_connectOtherServer = std::move(address);
    // The field is null until the sheet was first loaded; the address is stored all the same.
    if (m_connectOtherServerField)
        m_connectOtherServerField->setText(qtext(m_connectOtherServer.value_or("")));
}

void Chooser::displayConnectOtherShowMessage(std::string message) {
    Queue::main().async(weakly(this, [this, message = std::move(message)] {
        m_connectOtherServerStatus = message;
        if (m_connectOtherServerStatusLabel)
            m_connectOtherServerStatusLabel->setText(qtext(message));
        if (PVSheetWindow* sheet = connectOtherServerWindow())
            sheet->fitToContent();
        didChange("connectOtherServerStatus");
    }));
}

void Chooser::clickConnectOtherCancel() {
    if (PVSheetWindow* sheet = connectOtherServerWindow())
        sheet->end();
}

void Chooser::clickConnectOtherOK() {
    const std::string typed = text::trimmed(m_connectOtherServer.value_or(""));
    if (typed.empty())
        return displayConnectOtherShowMessage(localized("MIGRATE_SOURCE_MOUNT_INVALID_URL"));
    std::optional<Url> url = usableURL(typed);
    if (!url)
        url = usableURL(percentEncodedForQuery(typed));
    if (!url)
        return displayConnectOtherShowMessage(localized("MIGRATE_SOURCE_MOUNT_INVALID_URL"));

    if (url->scheme.empty()) {
        // "nas/Backups" names the server "nas".
        const auto components = url->path.components();
        const std::string server = !url->host.empty()   ? url->host
                                   : components.empty() ? std::string()
                                                        : components.front();
        const auto probe = schemeProbe ? schemeProbe : [](const std::string& name) {
            return NetworkShares::shared()->schemeForServer(name);
        };
        if (const auto scheme = probe(server)) {
            const std::string path = url->path.string().starts_with('/')
                                         ? url->path.string().substr(1)
                                         : url->path.string();
            const std::string rebuilt = url->host.empty()
                                            ? fmt::format("{}://{}", *scheme, path)
                                            : fmt::format("{}://{}/{}", *scheme, url->host, path);
            Queue::main().async(weakly(this, [this, rebuilt] { setConnectOtherServer(rebuilt); }));
            // If the rebuilt text does not parse, the URL from before stays in use.
            if (auto completed = Url::parse(rebuilt))
                url = completed;
        }
    }
    if (url->host.empty())
        return;

    // The duplicate check looks without the password, while the URL handed on below still carries
    // it.
    Url known = *url;
    known.password.clear();
    if (m_scannerClient && m_scannerClient->findSystemByIdentifier(known))
        return displayConnectOtherShowMessage(localized("MIGRATE_SOURCE_MOUNT_DUPLICATE_URL"));
    displayConnectOtherShowMessage(localized("BACKUP_SOURCE_CONNECT_SHEET_CONNECTING"));
    PVLogging::info("Adding a share by its address: {}", url->description());
    if (m_scannerClient)
        m_scannerClient->addNonChimewellRemoteShare(*url);
    // Cancel only ends the sheet, so the request just made stands.
    clickConnectOtherCancel();
}

} // namespace portavo
