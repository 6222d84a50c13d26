/*
 * Runs the exchange that actions share: the request goes out as the first message, then exchange()
 * reads what comes back. The default path leads through receiveFromSource() and readAnswer() to
 * takeResult(), and a subclass can replace the step it needs. sendOverStream() resets the return
 * code and the kept error before it sends, so nothing of an earlier exchange shows through.
 */
#include "networking/actions/PVNAction.h"

#include "networking/PVNNetworkSession.h"
#include "networking/PVNStream.h"
#include "platform/base/Uuid.h"

namespace portavo {

PVNAction::PVNAction() : m_uniqueID(uuid::generate()) {}

// There is no default case, so a compiler can warn about an enumerator without a name here. The
// return after the switch serves numbers that match no enumerator.
std::string_view PVNAction::descriptionForActionID(PVNActionID actionID) {
    switch (actionID) {
    case PVNActionID::Qar:
        return "QarAction";
    case PVNActionID::Lado:
        return "LadoAction";
    case PVNActionID::Pathing:
        return "PathingAction";
    case PVNActionID::LegacyPathing:
        return "LegacyPathingAction";
    case PVNActionID::Status:
        return "StatusAction";
    case PVNActionID::MigrationInfo:
        return "MigrationInfoAction";
    case PVNActionID::WirelessInfo:
        return "WirelessInfoAction";
    case PVNActionID::WirelessConnect:
        return "WirelessConnectAction";
    case PVNActionID::PathInfo:
        return "PathInfoAction";
    case PVNActionID::BundleInfo:
        return "BundleInfoAction";
    case PVNActionID::FileRange:
        return "FileRangeAction";
    case PVNActionID::WindowsSystemProfile:
        return "WindowsSystemProfileAction";
    case PVNActionID::WindowsSizing:
        return "WindowsSizingAction";
    case PVNActionID::WindowsLog:
        return "WindowsLogAction";
    case PVNActionID::WindowsDelegate:
        return "WindowsDelegateAction";
    case PVNActionID::WindowsPathInfo:
        return "WindowsPathInfoAction";
    case PVNActionID::WindowsCopy:
        return "WindowsCopyAction";
    case PVNActionID::WindowsCopyPath:
        return "WindowsCopyPathAction";
    }
    return "UnknownAction";
}

std::string PVNAction::description() const {
    return fmt::format("<{} {}>", descriptionForActionID(actionID()), m_uniqueID);
}

Result<void> PVNAction::sendActionWithSession(PVNNetworkSession& session) {
    auto stream = TRY(session.openStream(static_cast<std::uint32_t>(actionID())));
    return sendOverStream(*stream);
}

Result<void> PVNAction::sendOverStream(PVNStream& stream) {
    m_returnCode = -1;
    setError(std::nullopt);
    if (auto sent = PVNActionMessage::sendValue(stream, PVNActionMessage::Tag::Request, request());
        !sent)
        return fail(noAnswer(sent.error()));
    // The outcome is kept first, so that the stream is closed after success and failure alike.
    Result<void> outcome = exchange(stream);
    stream.close();
    return outcome;
}

Result<void> PVNAction::exchange(PVNStream& stream) {
    const PVNActionMessage message = TRY(receiveFromSource(stream));
    const Value result = TRY(readAnswer(message));
    return takeResult(result);
}

Result<PVNActionMessage> PVNAction::receiveFromSource(PVNStream& stream) {
    auto message = PVNActionMessage::receive(stream);
    // Only a failure of the stream becomes NoAnswer, which PVNCopyAction::fetchRange() takes as
    // the reason to ask again. A damaged message keeps its own error.
    if (!message)
        return fail(message.error().domain() == PVNStreamErrorDomain ? noAnswer(message.error())
                                                                     : message.error());
    return message;
}

Result<Value> PVNAction::readAnswer(const PVNActionMessage& message) {
    if (message.tag != PVNActionMessage::Tag::Answer)
        return fail(malformed("an answer"));
    auto decoded = message.value(answerDepth());
    if (!decoded)
        return fail(malformed("an answer within the limits").causedBy(decoded.error()));
    const Value answer = std::move(*decoded);
    const auto code = answer["ReturnCode"].asInteger();
    if (!code)
        return fail(malformed("a return code"));
    // Stored before the refusal is looked at, so a refused send still shows the source's code,
    // which is -1 in an answer from PVNActionMessage::sendRefusal().
    m_returnCode = *code;
    // Only this text fails the send. Another code without it passes the result on and stays
    // readable in returnCode().
    if (const auto refusal = answer["Refused"].asString())
        return fail(PVNetworkActionErrorDomain, PVNetworkActionError::Refused, *refusal);
    return answer["Result"];
}

Error PVNAction::noAnswer(const Error& cause) {
    return Error(PVNetworkActionErrorDomain, PVNetworkActionError::NoAnswer,
                 "The source did not answer.")
        .causedBy(cause);
}

Error PVNAction::malformed(std::string what) {
    // The argument completes the sentence: "a return code" gives "The source did not send a return
    // code."
    return Error(PVNetworkActionErrorDomain, PVNetworkActionError::Malformed,
                 fmt::format("The source did not send {}.", what));
}

} // namespace portavo
