#pragma once

#include "networking/PVNetworkProtocol.h"
#include "platform/base/Result.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

using AvahiServer = struct AvahiServer;
using AvahiStringList = struct AvahiStringList;

namespace portavo {

/// A multicast DNS responder of this process's own (the embedded libavahi-core), on a thread of
/// its own. Everything that touches the responder runs through perform(), on that thread or
/// under its lock; the responder's callbacks run there too, so they must not wait for anything
/// that waits for the responder.
class PVNResponder {
public:
    struct Options {
        /// Empty for one that only browses and answers nothing about this computer.
        std::string hostName;
        /// Every interface that can multicast when empty.
        std::vector<std::string> interfaces;
        /// Called on the responder's thread whenever the responder's state changes.
        std::function<void(AvahiServer* server, int state)> stateChanged;
    };

    static Result<std::unique_ptr<PVNResponder>> start(Options options);
    /// A responder that only browses, shared by every browser of the process on those interfaces:
    /// two responders of one process would each miss the answers sent to the other.
    static Result<std::shared_ptr<PVNResponder>>
    browsing(const std::vector<std::string>& interfaces);
    /// Stops the thread first: no callback runs once it returns.
    ~PVNResponder();
    PVNResponder(const PVNResponder&) = delete;
    PVNResponder& operator=(const PVNResponder&) = delete;

    /// Runs the function with the responder, under its lock. Not from the responder's callbacks,
    /// which hold the lock already.
    void perform(const std::function<void(AvahiServer* server)>& function);

    /// Between a record and the responder's TXT strings. Entries that are no key=value pair are
    /// left out.
    static AvahiStringList* txtStrings(const PVNTxtRecord& record);
    static PVNTxtRecord txtRecord(AvahiStringList* strings);

private:
    PVNResponder() = default;
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace portavo
