// The document renderer: it lays rich text out on pages and answers with the PDF. Portavo starts
// it for each document, so that the daemon never loads a toolkit. It offers its service to the
// superuser of the system root that PORTAVO_ROOT names, serves one connection and ends with it.

#include "copy/PVRichText.h"
#include "platform/base/Format.h"
#include "platform/files/Anchor.h"
#include "platform/files/Files.h"
#include "platform/ipc/Connection.h"
#include "platform/ipc/Listener.h"
#include "platform/system/Installation.h"
#include "platform/system/processes/Environment.h"
#include "platform/system/root/SystemRoot.h"
#include "service/protocol/QuarantineDocumentGenerationProtocol.h"

#include <QBuffer>
#include <QGuiApplication>
#include <QPageLayout>
#include <QPainter>
#include <QPdfWriter>
#include <QTextCursor>
#include <QTextDocument>

#include <cstdio>
#include <cstdlib>

using namespace portavo;

namespace {

using Renderer = QuarantineDocumentGenerationProtocol;

constexpr char usage[] = "usage: portavo-render (run by Portavo, with PORTAVO_ROOT set)\n";

/// The pages of the document: A4, with margins of 2 cm, in the desktop's sans-serif face.
QByteArray renderPDF(const PVRichText& text) {
    QTextDocument document;
    QFont font = QGuiApplication::font();
    document.setDefaultFont(font);
    QTextCursor cursor(&document);
    for (const PVRichText::Run& run : text.runs()) {
        QTextCharFormat format;
        format.setFontWeight(run.bold ? QFont::Bold : QFont::Normal);
        format.setFontItalic(run.italic);
        format.setFontPointSize(run.pointSize);
        // Plain text: what a run holds is never taken for markup.
        QString chunk = QString::fromUtf8(run.text.data(), static_cast<qsizetype>(run.text.size()));
        chunk.replace(QLatin1Char('\n'), QChar::ParagraphSeparator);
        cursor.insertText(chunk, format);
    }

    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                                     QMarginsF(20, 20, 20, 20), QPageLayout::Millimeter));
    writer.setTitle(QStringLiteral("Relocated Items"));
    writer.setCreator(QStringLiteral("Portavo"));
    document.print(&writer);
    return bytes;
}

class RenderService final : public Renderer {
public:
    void renderPDF(const Value& attributedString, ipc::Reply<std::optional<Data>> reply) override {
        const Result<PVRichText> text = PVRichText::fromValue(attributedString);
        if (!text) {
            reply(std::nullopt);
            return;
        }
        // The pages are laid out on the thread of the application, which owns the fonts.
        QByteArray pdf;
        QMetaObject::invokeMethod(
            qApp, [&] { pdf = ::renderPDF(*text); }, Qt::BlockingQueuedConnection);
        if (pdf.isEmpty())
            reply(std::nullopt);
        else
            reply(Data{std::string(pdf.constData(), static_cast<std::size_t>(pdf.size()))});
    }
};

/// Qt keeps a runtime folder; given none, it makes one below the host's temporary folder, where it
/// stays. The renderer's lies among the root's own run-time files instead.
void keepQtRuntimeInTheRoot() {
    const Path folder("/private/var/run/portavo-render/");
    if (!files::createFolders(folder.parent()) || !files::createFolders(folder, 0700))
        return;
    if (const Result<HostPath> host = files::hostPath(folder))
        ::setenv("XDG_RUNTIME_DIR", host->bytes.c_str(), 1);
}

/// Lets in the superuser's one connection, and quits when it ends.
class Doorkeeper final : public ipc::ListenerDelegate {
public:
    bool shouldAcceptNewConnection(const ipc::Listener&,
                                   const std::shared_ptr<ipc::Connection>& connection) override {
        const auto peer = connection->peer();
        if (!peer || peer->effectiveUserId != 0 || m_connection)
            return false;
        m_connection = connection;
        connection->setExportedObject<Renderer>(std::make_shared<RenderService>());
        connection->setInvalidationHandler(
            [] { QMetaObject::invokeMethod(qApp, [] { QGuiApplication::quit(); }); });
        connection->resume();
        return true;
    }

private:
    std::shared_ptr<ipc::Connection> m_connection;
};

} // namespace

int main(int count, char** arguments) {
    if (const auto answered =
            installation::answerHelpOrVersion(std::span(arguments, count), "portavo-render", usage))
        return *answered;
    const std::optional<std::string> rootFolder = environment::get("PORTAVO_ROOT");
    if (count != 1 || !rootFolder) {
        fmt::print(stderr, "{}", usage);
        return 2;
    }
    const Result<SystemRoot> root = SystemRoot::open(HostPath(*rootFolder));
    if (!root) {
        fmt::print(stderr, "portavo-render: {}\n", root.error().message());
        return EXIT_FAILURE;
    }

    // No display is needed to lay out pages.
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    keepQtRuntimeInTheRoot();
    QGuiApplication application(count, arguments);
    Doorkeeper doorkeeper;
    const auto listener = ipc::Listener::create(Renderer::serviceName, doorkeeper);
    if (!listener) {
        fmt::print(stderr, "portavo-render: {}\n", listener.error().message());
        return EXIT_FAILURE;
    }
    (*listener)->resume();
    fmt::print(stdout, "{}", Renderer::readyLine);
    std::fflush(stdout);
    return QGuiApplication::exec();
}
