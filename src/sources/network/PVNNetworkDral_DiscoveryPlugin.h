#pragma once

#include "networking/PVNetworkProtocol.h"
#include "platform/base/Icon.h"
#include "platform/base/queues/Queue.h"
#include "sources/scanner/PVDiscoveryMailbox.h"
#include "sources/scanner/PVSystemScanner_DiscoveryPlugin.h"

#include <functional>

namespace portavo {

class PVNNetworkSession;

/// Lists the computers and PCs on the local network that offer themselves as a source, and the
/// shares that the person types. Sources that cannot be used are listed too, as ineligible, with
/// the reason.
///
/// Thread-safe. The discovery occupies the browser queue while the scanner's state asks for it,
/// and every browser callback runs there.
class PVNNetworkDral_DiscoveryPlugin final : public PVSystemScanner_DiscoveryPlugin {
public:
    static constexpr char systemQueueLabel[] = "com.quinvo.Korlane.portavo.HaulwaySystems";
    static constexpr char browserQueueLabel[] = "com.quinvo.Korlane.portavo.HaulwayBrowser";

    PVNNetworkDral_DiscoveryPlugin();
    ~PVNNetworkDral_DiscoveryPlugin() override;

    bool requiresSystemRetention() const override { return true; }
    PVScannerStateMask scannerState() const override { return PVScanningHaulway; }
    /// Returns at once. The discovery ends by itself within about a second of the scanner's
    /// state dropping its bit, and then empties the list.
    void startDiscovery() override;

    /// Lists a share of a server that the person typed, and asks the assistant to highlight it. A
    /// password in the address is taken out before anything else sees the address: the share
    /// holds it in memory for its mount, and typing the address again renews it.
    void addNonChimewellRemoteShare(const Url& url);

    const Queue& browserQueue() const { return m_browserQueue; }

    // The current browser's callbacks

    /// `record` is the advertisement without any "pass"; the key digests are those of this
    /// computer and of the key that the source advertised.
    void networkSystemAppeared(std::shared_ptr<PVNNetworkSession> session, PVNTxtRecord record,
                               const std::string& serviceType, const std::string& serviceName,
                               const std::optional<std::string>& clientKeyDigest,
                               const std::optional<std::string>& serverKeyDigest);
    void networkSystemDisappeared(const std::string& serviceType, const std::string& serviceName);

    // The legacy browser's callbacks, for computers that speak only the oldest protocol

    bool legacySystemKnown(const PVPrimaryIdentifier& identifier);
    void legacySystemAppeared(const Url& url, std::optional<std::string> systemName,
                              std::string reason, bool isPC, std::optional<Icon> icon);
    void legacySystemDisappeared(const PVPrimaryIdentifier& identifier);

    /// Runs a callback of a browser's thread on the browser queue, in the order they come.
    void post(std::function<void()> callback);

private:
    void runDiscovery();
    bool isDiscoveryWanted() const;
    /// Whether an advertisement with this identifier would take the place of a source that must
    /// not be replaced, or of one that holds another key. The same source's own advertisement
    /// gives its session the ways to it that `announced` knows.
    bool mustIgnore(const PVPrimaryIdentifier& identifier,
                    const std::optional<std::string>& serverKeyDigest,
                    const PVNNetworkSession& announced) const;

    const Queue m_browserQueue = Queue::serial(browserQueueLabel);
    PVDiscoveryMailbox m_mailbox;
};

} // namespace portavo
