#pragma once

#include "platform/base/Icon.h"
#include "platform/base/Result.h"
#include "platform/base/text/Url.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace portavo {

/// The DNS-SD type under which computers offer themselves whose migration software is older than
/// any protocol that this computer speaks.
inline constexpr char PVNTosslineServiceType[] = "_tossline._tcp";

/// Finds the computers and PCs on the local network that offer themselves only with the legacy
/// protocol, so that a person sees them and learns that their software must be updated: none of
/// them can be a source. Like the other browsers, it goes through the multicast DNS responder that
/// every browser of the process shares. Thread-safe.
///
/// What such a computer advertises is read for its display only: `name` (else its service name),
/// `model` and `pc` ("1" for a PC), as in the records of PVNetworkProtocol.h. Each one is
/// announced once, whatever the number of interfaces it is seen on, under the URL that
/// URLForServiceName() gives, and as gone once it has left every interface.
class PVNTosslineBrowser {
public:
    /// Whether a system of that URL is listed already; one that is, is not announced again.
    using KnownSystem = std::function<bool(const Url& url)>;
    /// The computer's URL and name, the sentence that says why it cannot be a source, whether it
    /// is a PC, and the icon that stands for it: a greyed one of its model, a PC's, or none.
    using SystemAppeared =
        std::function<void(const Url& url, std::optional<std::string> name, std::string reason,
                           bool isPC, std::optional<Icon> icon)>;
    using SystemDisappeared = std::function<void(const Url& url)>;

    /// The callbacks come one at a time, in order, on a thread of the browser's or on the queue
    /// given to setDeliveryQueue(), never the main queue.
    PVNTosslineBrowser(KnownSystem known, SystemAppeared appeared, SystemDisappeared disappeared);
    /// Stops.
    ~PVNTosslineBrowser();
    PVNTosslineBrowser(const PVNTosslineBrowser&) = delete;
    PVNTosslineBrowser& operator=(const PVNTosslineBrowser&) = delete;

    /// "tossline://_tossline._tcp/<service name>".
    static Url URLForServiceName(const std::string& name);

    /// Browses only on the interfaces of these names; on every interface that can multicast
    /// when none are given. Call it before start().
    void setInterfaces(std::vector<std::string> interfaces);
    /// Runs the callbacks with this function, which must run them one at a time and in order,
    /// so that the question whether a system is known is asked in turn with the others. Call it
    /// before start().
    void setDeliveryQueue(std::function<void(std::function<void()>)> run);

    /// Starts browsing and returns at once. Fails when no responder can run here.
    Result<void> start();
    /// Returns once no callback runs any more, and none follows. Computers are not announced as
    /// gone.
    void stop();

private:
    struct State;
    std::shared_ptr<State> m_state;
};

} // namespace portavo
