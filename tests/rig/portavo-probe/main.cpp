// Asks one question of one of the daemon's services, as whichever user runs it, and says whether
// the service answered. Tests run it under other user ids and without the client entitlement.

#include "platform/base/Format.h"
#include "platform/ipc/Proxy.h"
#include "platform/system/root/SystemRoot.h"
#include "rig/clients/QuietListeners.h"
#include "service/protocol/PVDDebugProtocol.h"
#include "service/protocol/PVDMigrateFromProtocol.h"
#include "service/protocol/PVDPCustomizeProtocol.h"
#include "service/protocol/PVDPScannerProtocol.h"
#include "service/protocol/PVDProgressProtocol.h"
#include "service/protocol/PVDUtilitiesProtocol.h"

#include <cstdio>
#include <map>

using namespace portavo;

namespace {

constexpr std::string_view usage = R"(Usage: portavo-probe --root DIR SERVICE [--each [SYSTEM]]

Connects to the daemon's SERVICE (SelectSource, Customize, Progress, RDUtils, Debug or
MigrateFrom) and asks it one question. Exits 0 and prints the answer if the service answered,
3 if it refused the connection, 2 for wrong usage. RDUtils is asked to clear the caller's
migrated mark, and the answer is whether the account is still marked.

With --each, SelectSource, Progress and RDUtils are sent every operation that their protocol
declares, in turn, naming the system of the primary identifier SYSTEM where one is asked for,
and a line "OPERATION: ANSWER" is printed for each: its values, false, none or a count where
that is all they say, or "sent" once the service has handled an operation that has no answer.
Exits 1 if an answer was lost.
)";

// The status for a failed question of any sort: ask() and the RDUtils branch of askOfService()
// don't tell a refusal from another error, and just the printed description does. With --each,
// failed calls are printed as lost and end in 1 instead.
constexpr int refused = 3;

// The caller names Protocol and Member, and the argument types are deduced. The answer's value is
// dropped, so a question whose value matters, such as the mark of RDUtils, makes its own call.
template <typename Protocol, auto Member, typename... Arguments>
int ask(const std::shared_ptr<ipc::Connection>& connection, Arguments&&... arguments) {
    const auto answer = ipc::Proxy<Protocol>(connection)
                            .template call<Member>(std::forward<Arguments>(arguments)...);
    if (!answer) {
        fmt::print("refused: {}\n", answer.error().description());
        return refused;
    }
    fmt::print("answered\n");
    return 0;
}

/// An answer's value, short: a list as its count.
std::string shown(const Value& value) {
    switch (value.kind()) {
    case Value::Kind::None:
        return "none";
    case Value::Kind::Bool:
        return *value.asBool() ? "true" : "false";
    case Value::Kind::Array:
    case Value::Kind::Set:
        // Both kinds share this line, and the sum is the count of whichever container the value
        // holds. It relies on the other accessor giving an empty one.
        return fmt::format("{} items", value.array().size() + value.set().size());
    case Value::Kind::Dictionary:
        return fmt::format("{} entries", value.dictionary().size());
    case Value::Kind::Error:
        return "error";
    case Value::Kind::Object:
        return value.object()->className;
    default:
        return value.description();
    }
}

// Declared without a body because it is named just inside decltype, to turn a member function's
// parameter list into a tuple type. Decaying makes a parameter taken as const std::string& match
// the std::string case of sample(). An operation that is const or returns something other than
// void would not match.
template <typename Class, typename... Parameters>
std::tuple<std::decay_t<Parameters>...> parametersOf(void (Class::*)(Parameters...));

/// Sends every operation of the protocol, each as it is declared, and prints what it answered,
/// as the usage says.
class EachOperation {
public:
    EachOperation(std::shared_ptr<ipc::Connection> connection, PVSystemID system)
        : m_connection(std::move(connection)), m_system(std::move(system)) {}

    // A lost answer doesn't stop the run: the remaining operations are still sent, and the status
    // is worked out once they have all been tried.
    template <typename Protocol>
    int run() {
        ipc::forEachOperation<Protocol>(
            [this]<auto Member>(ipc::Access) { ask<Protocol, Member>(); });
        return m_lost ? 1 : 0;
    }

private:
    // What each type of argument is given.
    template <typename T>
    T sample() const {
        // A type without a case here falls through to T{}, such as 0 or false, so a new argument
        // type compiles without a change as long as it can be made empty.
        if constexpr (std::is_same_v<T, PVSystemID>)
            return m_system;
        else if constexpr (std::is_same_v<T, std::string>)
            return "guess";
        else if constexpr (std::is_same_v<T, Url>)
            return Url("smb://10.9.9.9/Borrowed");
        else if constexpr (std::is_same_v<T, Path>)
            return Path("/Volumes/Old Disk/");
        else if constexpr (std::is_same_v<T, Data>)
            return Data{std::string(32, 'a')};
        else if constexpr (std::is_same_v<T, Dictionary>)
            return Dictionary{{"type", 2}};
        else if constexpr (std::is_same_v<T, std::vector<std::string>>)
            return std::vector<std::string>{"nora"};
        else
            return T{};
    }

    template <typename Protocol, auto Member>
    void ask() {
        using Parameters = decltype(parametersOf(Member));
        // For an operation that answers, the last parameter stands for the reply and gets no
        // sample. With a PVSystemID and a reply, count is 2 and the index sequence holds just 0,
        // so one argument is passed; without an answer all count parameters are filled.
        constexpr std::size_t count = std::tuple_size_v<Parameters>;
        constexpr bool answers = ipc::answers<Member>;
        const ipc::Proxy<Protocol> proxy(m_connection);
        const std::string_view name = ipc::operationName<Member>();
        [&]<std::size_t... Index>(std::index_sequence<Index...>) {
            if constexpr (answers) {
                print(name, proxy.template call<Member>(
                                sample<std::tuple_element_t<Index, Parameters>>()...));
            } else {
                // Sending gives no result to look at, so handled() has to follow on the same
                // connection before the next operation goes out.
                proxy.template send<Member>(sample<std::tuple_element_t<Index, Parameters>>()...);
                handled(name);
            }
        }(std::make_index_sequence<answers ? count - 1 : count>());
    }

    // An answer of several values arrives as a tuple and is printed on one line, separated by
    // spaces: true and a list of three become "true 3 items".
    template <typename Answer>
    void print(std::string_view operation, const Result<Answer>& answer) {
        if (!answer) {
            m_lost = true;
            fmt::print("{}: lost: {}\n", operation, answer.error().description());
            return;
        }
        std::vector<std::string> values;
        if constexpr (coding::isInstanceOf<Answer, std::tuple>) {
            std::apply(
                [&](const auto&... each) { (values.push_back(shown(coding::encode(each))), ...); },
                *answer);
        } else {
            values.push_back(shown(coding::encode(*answer)));
        }
        fmt::print("{}: {}\n", operation, fmt::join(values, " "));
    }

    /// The calls of one connection are handled in turn, so an answer to the next question means
    /// that the one before has been handled.
    void handled(std::string_view operation) {
        // The question itself is of no interest and its value is dropped. It has to use
        // m_connection, as a second connection would say nothing about the order. If it fails, the
        // loss is reported under the name of the operation that was sent before it.
        const auto answer =
            ipc::Proxy<PortavoDaemonProtocol>(m_connection)
                .call<&PortavoDaemonProtocol::migrationServerVersionForSystem>(PVSystemID());
        if (!answer) {
            m_lost = true;
            fmt::print("{}: lost: {}\n", operation, answer.error().description());
            return;
        }
        fmt::print("{}: sent\n", operation);
    }

    std::shared_ptr<ipc::Connection> m_connection;
    PVSystemID m_system;
    // Set by print() and handled() and not cleared again, so one loss decides the status of the
    // whole run.
    bool m_lost = false;
};

// Without a value in each, one question is asked; with one, even an empty identifier, the whole
// protocol is sent. The names on the left are those of the command line, and an unknown one ends
// here before any connection is made.
int askOfService(std::string_view service, const std::optional<PVSystemID>& each) {
    const std::map<std::string_view, std::string_view> names{
        {"SelectSource", PVDPScannerProtocol::serviceName},
        {"Customize", PVDPCustomizeProtocol::serviceName},
        {"Progress", PVDProgressProtocol::serviceName},
        {"RDUtils", PVDUtilitiesProtocol::serviceName},
        {"Debug", PVDDebugProtocol::serviceName},
        {"MigrateFrom", PVDMigrateFromProtocol::serviceName}};
    const auto found = names.find(service);
    if (found == names.end()) {
        fmt::print(stderr, "{}", usage);
        return 2;
    }
    const auto connection = ipc::Connection::createPrivileged(found->second);
    // Exported before resume(), so that the listener is in place by the time the connection starts
    // to carry messages.
    exportQuietListener(*connection, found->second);
    connection->resume();
    if (each) {
        EachOperation every(connection, *each);
        if (service == "SelectSource")
            return every.run<PVDPScannerProtocol>();
        if (service == "Progress")
            return every.run<PVDProgressProtocol>();
        if (service == "RDUtils")
            return every.run<PVDUtilitiesProtocol>();
        // Customize, Debug and MigrateFrom have no --each run, so they count as wrong usage
        // although their names are known.
        fmt::print(stderr, "{}", usage);
        return 2;
    }
    if (service == "Debug")
        return ask<PVDDebugProtocol, &PVDDebugProtocol::interfacesAvailable>(connection);
    // Unlike the other single questions this one changes something, the caller's mark, and its
    // value is printed, so it doesn't go through ask().
    if (service == "RDUtils") {
        const auto marked =
            ipc::Proxy<PVDUtilitiesProtocol>(connection)
                .call<&PVDUtilitiesProtocol::unmarkRDRecordAfterMigrationWithReply>();
        if (!marked) {
            fmt::print("refused: {}\n", marked.error().description());
            return refused;
        }
        fmt::print("answered: {}\n", *marked ? "still marked" : "not marked");
        return 0;
    }
    if (service == "SelectSource")
        return ask<PVDPScannerProtocol, &PVDPScannerProtocol::actualScannerState>(connection);
    // Customize, Progress and MigrateFrom come down to this question, which belongs to
    // PortavoDaemonProtocol rather than to a protocol of their own.
    return ask<PortavoDaemonProtocol, &PortavoDaemonProtocol::migrationServerVersionForSystem>(
        connection, PVSystemID());
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    // The size is tested first because arguments[3] exists from four arguments on. "--root DIR
    // Progress --each" has four and a SYSTEM makes five; a fourth argument other than --each
    // leaves the limit at three and is refused below.
    const bool isEach = arguments.size() >= 4 && arguments[3] == "--each";
    if (arguments.size() < 3 || arguments[0] != "--root" || arguments.size() > (isEach ? 5U : 3U)) {
        fmt::print(stderr, "{}", usage);
        return 2;
    }
    std::optional<PVSystemID> each;
    if (isEach)
        each = arguments.size() == 5 ? PVSystemID(arguments[4]) : PVSystemID();
    // Kept in a local so that the opened root lasts until askOfService() has returned. A root that
    // can't be opened ends in 1, the same status as a lost answer.
    const auto root = SystemRoot::open(HostPath(arguments[1]));
    if (!root) {
        fmt::print(stderr, "portavo-probe: {}\n", root.error().message());
        return 1;
    }
    return askOfService(arguments[2], each);
}
