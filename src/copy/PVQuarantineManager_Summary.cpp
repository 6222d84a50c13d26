#include "copy/PVQuarantineManager.h"

#include "copy/PVRichText.h"
#include "platform/base/queues/Semaphore.h"
#include "platform/files/Attributes.h"
#include "platform/files/Files.h"
#include "platform/ipc/Connection.h"
#include "platform/ipc/Proxy.h"
#include "platform/system/Installation.h"
#include "platform/system/processes/Process.h"
#include "service/protocol/QuarantineDocumentGenerationProtocol.h"
#include "utils/PVLogging.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <thread>

namespace portavo {
namespace {

using Renderer = QuarantineDocumentGenerationProtocol;

constexpr files::Owner packageOwner{0, 80};
constexpr char packageName[] = "Quarantine.lpdf";
constexpr char documentName[] = "Quarantine.pdf";
/// What marks a folder as a document package, and a name whose extension is not shown.
constexpr std::string_view packageAttribute = "com.quinvo.korlane.package";
constexpr std::string_view hiddenExtensionAttribute = "com.quinvo.korlane.hidden-extension";
constexpr std::array templateFiles = {"Preamble.rtf",      "Security.rtf", "Configuration.rtf",
                                      "Compatibility.rtf", "Trailer.rtf",  "Errors.rtf",
                                      "InfoPlist.strings"};
constexpr int fileErrorCode = 1;
/// How long the renderer may take to start listening.
constexpr Seconds rendererStartLimit = 20s;
constexpr Seconds rendererExitLimit = 5s;

Path templatesFolder() {
    return installation::resource("QuarantineDocument/");
}

/// The languages that Portavo's texts come in, but "Base", in order.
std::vector<std::string> languages() {
    std::vector<std::string> found;
    for (const std::string& name :
         files::list(installation::resource("strings/")).value_or(std::vector<std::string>())) {
        if (name != "Base" && files::isFolder(installation::resource(Path("strings") / Path(name))))
            found.push_back(name);
    }
    std::ranges::sort(found);
    return found;
}

/// The renderer started for one document: it listens once it has said so, and ends with its
/// connection.
class RendererProcess {
public:
    static std::unique_ptr<RendererProcess> start() {
        Result<Process::Launch> launch = Process::tool(Path(Renderer::toolPath));
        if (!launch) {
            PVLogging::error("The document renderer cannot be started: {}", launch.error());
            return nullptr;
        }
        auto renderer = std::unique_ptr<RendererProcess>(new RendererProcess);
        auto said = std::make_shared<std::string>();
        launch->onOutput = [said, settled = renderer->m_settled](std::string_view bytes) {
            *said += bytes;
            if (said->find(Renderer::readyLine) != std::string::npos)
                settled.set();
        };
        Result<Process> process = Process::start(std::move(*launch));
        if (!process) {
            PVLogging::error("The document renderer cannot be started: {}", process.error());
            return nullptr;
        }
        renderer->m_process = std::make_shared<Process>(std::move(*process));
        // A renderer that ends before it listens ends the wait as well.
        renderer->m_watcher =
            std::jthread([process = renderer->m_process, settled = renderer->m_settled] {
                process->wait();
                settled.set();
            });
        if (!renderer->m_settled.waitFor(rendererStartLimit))
            PVLogging::error("The document renderer did not start listening.");
        return renderer;
    }

    ~RendererProcess() {
        if (!m_process->waitFor(rendererExitLimit)) {
            PVLogging::warning("The document renderer did not end with its connection.");
            m_process->signal(SIGKILL);
        }
    }

private:
    RendererProcess() = default;

    Event m_settled;
    std::shared_ptr<Process> m_process;
    std::jthread m_watcher;
};

/// The year, as a calendar in the United States writes it.
std::string currentYear() {
    const auto today = std::chrono::year_month_day(
        std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now()));
    return fmt::format("{}", static_cast<int>(today.year()));
}

} // namespace

void PVQuarantineManager::generateSummaryDocumentWithErrors(const std::vector<Error>& errors) {
    generateSummaryDocument(Path(PVQuarantineBasePath), errors);
}

void PVQuarantineManager::generateSummaryDocument(const Path& folder,
                                                  const std::vector<Error>& errors) {
    std::vector<Error> fileErrors;
    std::ranges::copy_if(errors, std::back_inserter(fileErrors),
                         [](const Error& error) { return error.code() == fileErrorCode; });
    const PVQuarantineReason reasons = seenReasons();
    if (reasons == PVQuarantineReason::None && fileErrors.empty())
        return;

    const std::unique_ptr<RendererProcess> renderer = RendererProcess::start();
    const auto connection = ipc::Connection::createPrivileged(Renderer::serviceName);
    connection->setInvalidationHandler([this] {
        PVLogging::error("The PDFQPCConnection was invalidated.");
        m_pdfQPCConnection.set(nullptr);
    });
    connection->setInterruptionHandler(
        [] { PVLogging::error("The PDFQPCConnection experienced a service interruption."); });
    m_pdfQPCConnection.set(connection);
    connection->resume();

    const Path templates = templatesFolder();
    std::optional<Path> package;
    for (const std::string& language : languages()) {
        PVLogging::info("Generating Quarantine document in {}", language);
        const Path sources = templates / Path(language + ".lproj/");
        const auto source = [&](const char* name) { return sources / Path(name); };
        if (!std::ranges::all_of(templateFiles,
                                 [&](const char* name) { return files::exists(source(name)); })) {
            PVLogging::info("Missing resources needed to generate document, skipping.");
            continue;
        }
        if (!package)
            package = createLPDFShellAt(folder);

        Result<PVRichText> document = PVRichText::readRTF(source("Preamble.rtf"));
        if (!document) {
            PVLogging::info("Couldn't load required preamble content, skipping.");
            continue;
        }
        const struct {
            PVQuarantineReason reason;
            const char* file;
            const char* failure;
        } sections[] = {
            {PVQuarantineReason::Security, "Security.rtf",
             "Couldn't load required security content, skipping."},
            {PVQuarantineReason::Configuration, "Configuration.rtf",
             "Couldn't load required configuration content, skipping."},
            {PVQuarantineReason::Incompatible, "Compatibility.rtf",
             "Couldn't load required compatibilty content, skipping."},
        };
        bool complete = true;
        for (const auto& section : sections) {
            if (!includes(reasons, section.reason))
                continue;
            const Result<PVRichText> part = PVRichText::readRTF(source(section.file));
            if (!part) {
                PVLogging::info("{}", section.failure);
                complete = false;
                break;
            }
            document->append(*part);
        }
        if (!complete)
            continue;
        if (!fileErrors.empty()) {
            Result<PVRichText> part = PVRichText::readRTF(source("Errors.rtf"));
            if (!part) {
                PVLogging::info("Couldn't load required error content, skipping.");
                continue;
            }
            std::vector<std::string> descriptions;
            descriptions.reserve(fileErrors.size());
            for (const Error& error : fileErrors)
                descriptions.push_back(error.message());
            part->replaceAll("%FileErrors@", fmt::format("{}", fmt::join(descriptions, "\n")));
            document->append(*part);
        }
        Result<PVRichText> trailer = PVRichText::readRTF(source("Trailer.rtf"));
        if (!trailer) {
            PVLogging::info("Couldn't load required trailer content, skipping.");
            continue;
        }
        trailer->replaceAll("%Year@", currentYear());
        document->append(*trailer);

        if (!package)
            continue;
        const Path languageFolder = *package / Path(language + ".lproj/");
        if (files::createFolders(languageFolder, 0755, packageOwner)) {
            (void)files::copy(source("InfoPlist.strings"),
                              languageFolder / Path("InfoPlist.strings"));
            if (!renderPDF(*document, languageFolder / Path(documentName)))
                PVLogging::error("Failed to render Quarantine.pdf.");
        }
        markRelocatedItemsWithMetadata(folder);
    }

    connection->invalidate();
}

std::optional<Path> PVQuarantineManager::createLPDFShellAt(const Path& folder) const {
    Path package = folder.asFolder() / Path(packageName).asFolder();
    if (!files::createFolders(package, 0755, packageOwner))
        return std::nullopt;
    (void)files::setAttribute(package, hiddenExtensionAttribute, "1");
    if (const Result<void> marked = files::setAttribute(package, packageAttribute, "1"); !marked)
        PVLogging::info("Couldn't set package flat on lpdf: {}", marked.error());
    const Path info = templatesFolder() / Path("Info.plist");
    if (files::exists(info))
        (void)files::copy(info, package / Path("Info.plist"));
    return package;
}

bool PVQuarantineManager::renderPDF(const PVRichText& text, const Path& destination) const {
    const ipc::Proxy<Renderer> renderer(m_pdfQPCConnection.get(), [](const Error& error) {
        PVLogging::error("renderPDF: Failed because the remote proxy experience an error. {}",
                         error);
    });
    const Result<std::optional<Data>> pdf = renderer.call<&Renderer::renderPDF>(text.value());
    if (!pdf || !*pdf)
        return false;
    if (const Result<void> written = files::write(destination, (*pdf)->bytes); !written) {
        PVLogging::error("renderPDF: Failed to write PDFData to output location. {}",
                         written.error());
        return false;
    }
    return true;
}

} // namespace portavo
