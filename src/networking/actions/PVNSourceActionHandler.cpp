#include "networking/actions/PVNSourceActionHandler.h"

#include "networking/PVNNetworkLog.h"
#include "networking/PVNetworkProtocol.h"
#include "networking/actions/PVNAction.h"
#include "networking/actions/PVNActionMessage.h"
#include "networking/actions/source/PVNSourceArchiver.h"
#include "networking/actions/source/PVNSourceWalk.h"

namespace portavo {
namespace {

using Tag = PVNActionMessage::Tag;

/// Paths travel as bytes, or as strings from the older queries.
std::optional<std::string> pathText(const Value& value) {
    if (auto data = value.asData())
        return std::move(data->bytes);
    return value.asString();
}

std::vector<std::string> pathTexts(const Value& list) {
    std::vector<std::string> paths;
    for (const Value& item : list.array())
        if (auto text = pathText(item))
            paths.push_back(std::move(*text));
    return paths;
}

Result<void> answer(PVNStream& stream, Value result) {
    Dictionary answer{{"ReturnCode", 0}};
    put(answer, "Result", std::move(result));
    return PVNActionMessage::sendValue(stream, Tag::Answer, std::move(answer));
}

Result<void> refuse(PVNStream& stream, std::string_view why) {
    return PVNActionMessage::sendRefusal(stream, why);
}

std::optional<files::Anchor> confinementOf(const Path& root) {
    const auto anchor = files::anchorOf(root);
    if (anchor && anchor->isSameAs(root))
        return std::nullopt;
    auto confined = files::Anchor::confine(root.asFolder(), files::Anchor::Access::ReadOnly);
    if (!confined) {
        PVNNetworkLog::error("Could not confine the served system at {}: {}", root,
                             confined.error().description());
        return std::nullopt;
    }
    return std::move(*confined);
}

} // namespace

PVNSourceActionHandler::PVNSourceActionHandler(const Path& sourcePath,
                                               std::uint64_t protocolVersion,
                                               const PVHaulwayServer::StatusBlock& reportStatus)
    : m_confinement(confinementOf(sourcePath)),
      m_root(sourcePath.asFolder()),
      m_queries(m_root),
      m_protocolVersion(protocolVersion),
      m_reportStatus(reportStatus) {}

void PVNSourceActionHandler::handleStream(PVNStream& stream) {
    auto message = PVNActionMessage::receive(stream);
    if (!message || message->tag != Tag::Request)
        return;
    auto request = message->value();
    if (!request || !request->is(Value::Kind::Dictionary)) {
        (void)refuse(stream, "A request that is no dictionary");
        return;
    }
    if (!serves(stream.actionID())) {
        PVNNetworkLog::info("Refusing action {} at version {}", stream.actionID(),
                            m_protocolVersion);
        (void)refuse(stream, fmt::format("Action {} is not served at version {}", stream.actionID(),
                                         m_protocolVersion));
        return;
    }
    if (auto handled = handle(stream, *request); !handled) {
        PVNNetworkLog::info(
            "Action {} ended early: {}",
            PVNAction::descriptionForActionID(static_cast<PVNActionID>(stream.actionID())),
            handled.error().description());
    }
}

bool PVNSourceActionHandler::serves(std::uint32_t actionID) const {
    switch (static_cast<PVNActionID>(actionID)) {
    case PVNActionID::Qar:
        return m_protocolVersion >= PVNetworkProtocolQARFeatureVersion;
    case PVNActionID::Pathing:
    case PVNActionID::PathInfo:
    case PVNActionID::BundleInfo:
        return m_protocolVersion >= 2;
    case PVNActionID::FileRange:
        return m_protocolVersion >= PVNetworkProtocolFileRangeVersion;
    case PVNActionID::Lado:
    case PVNActionID::LegacyPathing:
    case PVNActionID::Status:
    case PVNActionID::MigrationInfo:
    case PVNActionID::WirelessInfo:
    case PVNActionID::WirelessConnect:
        return true;
    case PVNActionID::WindowsSystemProfile:
    case PVNActionID::WindowsSizing:
    case PVNActionID::WindowsLog:
    case PVNActionID::WindowsDelegate:
    case PVNActionID::WindowsPathInfo:
    case PVNActionID::WindowsCopy:
    case PVNActionID::WindowsCopyPath:
        // Only the agent of a PC answers these.
        return false;
    }
    return false;
}

Result<void> PVNSourceActionHandler::handle(PVNStream& stream, const Value& request) {
    switch (static_cast<PVNActionID>(stream.actionID())) {
    case PVNActionID::Qar:
    case PVNActionID::Lado: {
        const auto source = pathText(request["Source"]);
        if (!source)
            return refuse(stream, "A copy without its source");
        const std::vector<std::string> excluded = pathTexts(request["Excluded"]);
        const PVNSourceArchiver::Request copy{
            .item = m_root.pathOf(Path(*source)),
            .excludedPaths = {excluded.begin(), excluded.end()},
            .resumeAfter = PVNCopyPosition::fromValue(request["ResumeAfter"]),
            .ranges = request["Ranges"].isTrue() &&
                      m_protocolVersion >= PVNetworkProtocolFileRangeVersion,
            .withholding = m_root.withholding(),
        };
        return PVNSourceArchiver::stream(stream, copy);
    }
    case PVNActionID::FileRange: {
        const auto source = pathText(request["Source"]);
        const auto path = pathText(request["Path"]);
        const auto offset = request["Offset"].asUnsigned();
        const auto length = request["Length"].asUnsigned();
        if (!source || !path || !offset || !length)
            return refuse(stream, "A range without its file or its bounds");
        return PVNSourceArchiver::streamRange(stream, {.item = m_root.pathOf(Path(*source)),
                                                       .path = *path,
                                                       .offset = *offset,
                                                       .length = *length,
                                                       .withholding = m_root.withholding()});
    }
    case PVNActionID::Pathing: {
        const auto start = pathText(request["StartingPath"]);
        if (!start)
            return refuse(stream, "A walk without its start");
        PVNSourceWalk::Request walk{
            .start = m_root.pathOf(Path(*start)),
            .dontDescend = {},
            .autoSizeBundles = request["AutoSizeBundles"].isTrue(),
            .autoDetectBundles = request["AutoDetectBundles"].isTrue(),
            .resumeAfter = PVNSourceWalk::positionOf(request["RestartPoint"]),
            .withholding = m_root.withholding(),
        };
        for (const std::string& path : pathTexts(request["DontDescend"]))
            walk.dontDescend.insert(m_root.pathOf(Path(path)).withoutTrailingSlash());
        return PVNSourceWalk::stream(stream, walk);
    }
    case PVNActionID::LegacyPathing: {
        const auto operation = request["Operation"].asString().value_or("");
        auto result = m_queries.answer(operation, pathTexts(request["Paths"]),
                                       pathTexts(request["OmitPaths"]));
        if (!result)
            return refuse(stream, "An unknown request type: " + operation);
        return answer(stream, std::move(*result));
    }
    case PVNActionID::PathInfo:
        return answer(stream,
                      m_queries.pathInfo(pathTexts(request["Paths"]), request["Keys"].strings()));
    case PVNActionID::BundleInfo:
        return answer(stream, m_queries.bundleInfo(pathTexts(request["Paths"])));
    case PVNActionID::Status:
        return reportStatus(stream, request);
    case PVNActionID::MigrationInfo:
        PVNNetworkLog::info("The target starts migration {} of type {}",
                            request["RequestUUID"].asString().value_or("?"),
                            request["RequestType"].asInteger().value_or(0));
        m_migrationEnded = false;
        return answer(stream, Dictionary{});
    case PVNActionID::WirelessInfo:
        // There is no radio here to move onto an access point with.
        return answer(stream, Dictionary{{"SwapProcess", 1}, {"SupportedChannels", Array{}}});
    case PVNActionID::WirelessConnect:
        return answer(stream, Dictionary{{"connecting", false}});
    default:
        break;
    }
    return refuse(stream, "An unknown action");
}

Result<void> PVNSourceActionHandler::reportStatus(PVNStream& stream, const Value& request) {
    PVHaulwayServer::Status status;
    status.text = request["Text"].asString();
    for (const Value& item : request["Arguments"].array())
        status.progress.push_back(item);
    if (request["ErrorsAndWarnings"].is(Value::Kind::Array)) {
        std::vector<Error> errors;
        for (const Value& item : request["ErrorsAndWarnings"].array())
            if (auto error = item.asError())
                errors.push_back(std::move(*error));
        status.errorsAndWarnings = std::move(errors);
    }
    status.interfaceName = request["InterfaceName"].asString().value_or("");
    status.interfaceType =
        static_cast<PVConnectionMethod>(request["InterfaceType"].asUnsigned().value_or(0));
    status.interfaceIcon =
        static_cast<PVConnectionFamilyIconType>(request["InterfaceIcon"].asUnsigned().value_or(0));

    const bool isCompletion = status.errorsAndWarnings.has_value();
    const bool isLinkReport = !status.interfaceName.empty();
    const bool isLateProgress = !isCompletion && !isLinkReport && m_migrationEnded;
    if (isCompletion)
        m_migrationEnded = true;
    if (!isLateProgress && m_reportStatus)
        m_reportStatus(status);
    return answer(stream, Dictionary{});
}

} // namespace portavo
