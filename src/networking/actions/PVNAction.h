#pragma once

#include "networking/actions/PVNActionMessage.h"
#include "platform/base/Format.h"
#include "platform/base/Guarded.h"
#include "platform/base/Result.h"
#include "platform/base/values/Value.h"

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace portavo {

class PVNNetworkSession;
class PVNStream;

inline constexpr std::string_view PVNetworkActionErrorDomain = "PVNetworkActionErrorDomain";

enum class PVNetworkActionError {
    /// The source does not serve this action, or not at the version it was asked for.
    Refused = 101,
    /// The stream ended before the source had answered. The request may or may not have arrived.
    NoAnswer = 102,
    /// The source answered something that is not what the action expects.
    Malformed = 103,
    /// The action's should-continue closure said no.
    Stopped = 104,
};

/// The stream number by which an action tells the source what it is.
enum class PVNActionID : std::uint32_t {
    Qar = 1,
    Lado = 2,
    Pathing = 3,
    LegacyPathing = 4,
    Status = 5,
    MigrationInfo = 6,
    WirelessInfo = 7,
    WirelessConnect = 8,
    PathInfo = 9,
    BundleInfo = 10,
    FileRange = 11,

    // The agent of a PC (docs/pc-agent.md). Its own requests and messages take 100 to 104;
    // the copies come after.
    WindowsSystemProfile = 100,
    WindowsSizing = 101,
    WindowsLog = 102,
    WindowsDelegate = 103,
    WindowsPathInfo = 104,
    WindowsCopy = 105,
    WindowsCopyPath = 106,
};

/// Something that the target asks of the source, on a stream of its own. An action can be sent
/// again after a failure: each send starts afresh, or where the last one stopped.
///
/// One thread sends at a time; the accessors may be read from any thread once the send returns.
class PVNAction {
public:
    virtual ~PVNAction() = default;

    /// Differs for every object, and stays the same over its sends.
    const std::string& uniqueID() const { return m_uniqueID; }
    virtual PVNActionID actionID() const = 0;
    /// As "QarAction", for the log.
    static std::string_view descriptionForActionID(PVNActionID actionID);
    /// What tells this request from another, without anything secret.
    virtual std::string description() const;
    /// Whether the caller waits for what the source answers. Every action gets an answer, but
    /// when this is false a missing one does no harm.
    virtual bool expectsResult() const { return true; }

    /// Opens a stream on the session's link and runs the exchange on it.
    virtual Result<void> sendActionWithSession(PVNNetworkSession& session);
    /// The exchange over a stream that is open to the source's handler.
    Result<void> sendOverStream(PVNStream& stream);

    /// The source's code for the outcome: 0 once it has answered that all went well.
    std::int64_t returnCode() const { return m_returnCode; }
    /// What the last send left behind that did not fail it.
    std::optional<Error> error() const { return m_error.get(); }

protected:
    PVNAction();

    /// The first message.
    virtual Value request() const = 0;
    /// How deep the values of the source's answer may nest.
    virtual std::size_t answerDepth() const { return PVNActionMessage::peerDepth; }
    /// What follows the request. The default waits for one answer and hands over its result.
    virtual Result<void> exchange(PVNStream& stream);
    /// The result of an answer with return code 0.
    virtual Result<void> takeResult(const Value& /*result*/) { return {}; }

    /// The source's next message. A stream that ends or fails here means that the source did not
    /// answer (noAnswer()); a message that came damaged is refused with its own error.
    static Result<PVNActionMessage> receiveFromSource(PVNStream& stream);
    /// Reads the source's answer message: its code, and its refusal as an error.
    Result<Value> readAnswer(const PVNActionMessage& message);
    void setReturnCode(std::int64_t code) { m_returnCode = code; }
    void setError(std::optional<Error> error) { m_error.set(std::move(error)); }

    /// The stream's end or failure while an answer is still due.
    static Error noAnswer(const Error& cause);
    static Error malformed(std::string what);

private:
    const std::string m_uniqueID;
    std::atomic<std::int64_t> m_returnCode = -1;
    Guarded<std::optional<Error>> m_error;
};

} // namespace portavo
