#pragma once

#include "platform/base/Result.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace portavo {

class PVNIdentity;
class PVNLink;

/// The connecting end of pairing (docs/network.md). One attempt at a time; cancel() may come
/// from any thread and ends the attempt that runs, which then fails with PVNLinkError::Lost.
class PVNPairingClient {
public:
    struct Attempt {
        std::string address;
        std::uint16_t port = 0;
        /// The digest of the key that the source advertised; nothing else is accepted.
        std::string serverKeyDigest;
        /// Asked as well, when there is one, with the link that the handshake made.
        std::function<bool(const PVNLink& link)> acceptsServer;
        std::optional<std::string> secretPassword;
        std::uint64_t protocolVersion = 0;
        /// Called with the code to show, when the source asks its person to confirm it.
        std::function<void(std::uint64_t passcode)> showPasscode;
        /// False for a further link or a reconnection: a source that asks its person again is
        /// refused, as no person is watching.
        bool mayPrompt = true;
    };
    struct Paired {
        std::unique_ptr<PVNLink> link;
        /// The version that the source speaks.
        std::uint64_t protocolVersion = 0;
    };

    explicit PVNPairingClient(std::shared_ptr<const PVNIdentity> identity);
    ~PVNPairingClient();

    /// Blocks until the source has paired (or refused) this computer. Everything but the
    /// person's answer is bounded in time.
    Result<Paired> connect(const Attempt& attempt);
    void cancel();

private:
    std::shared_ptr<const PVNIdentity> m_identity;
    std::mutex m_lock;
    PVNLink* m_current = nullptr;
    bool m_cancelled = false;
};

} // namespace portavo
