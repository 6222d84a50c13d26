#pragma once

#include "networking/PVConnectionMethod.h"
#include "networking/PVNetworkProtocol.h"
#include "platform/base/Digest.h"
#include "platform/base/Guarded.h"
#include "platform/base/text/Text.h"
#include "platform/base/values/Value.h"
#include "utils/PVConnectionFamilyIcons.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace portavo {

class PVNPairingListener;
class PVNServicePublisher;
class PVNStreamHandler;

/// Offers a system of this computer to another computer as its migration source: advertises it,
/// pairs with the computer that connects (the person confirms the code, or both were handed a
/// secret), and hands each stream of a paired peer to the source's action handler. Nothing is
/// served before pairing, and the handler only ever reads, inside the root. Thread-safe.
class PVHaulwayServer : public std::enable_shared_from_this<PVHaulwayServer> {
public:
    /// What the other computer tells of its migration, and how it is connected.
    struct Status {
        std::optional<std::string> text;
        /// Status dictionaries of its progress accountant.
        Array progress;
        /// Present, even if empty, once the migration has ended.
        std::optional<std::vector<Error>> errorsAndWarnings;
        std::string interfaceName;
        PVConnectionMethod interfaceType = PVConnectionMethod::None;
        PVConnectionFamilyIconType interfaceIcon = PVConnectionFamilyIconType::None;
    };
    /// Called on a thread of the server's.
    using StatusBlock = std::function<void(const Status&)>;

    /// The hint by which a source shows that it heard a target's advertisement: the SHA-256 of
    /// the salt and the text, in lower-case hex.
    static std::string sha256hashString(std::string_view plain, std::string_view salt) {
        return text::toHex(sha256(std::string(salt) + std::string(plain)));
    }

    /// Whether the system at that path of this computer can be described to another: it states
    /// its version, and this computer has an identity to show.
    static bool canGenerateValidTXTRecordForSourcePath(const Path& sourcePath);
    /// What a server of that system advertises under the protocol version; none when it cannot.
    static std::optional<PVNTxtRecord> txtRecordForSourcePath(const Path& sourcePath,
                                                              std::uint64_t protocolVersion);

    /// `name` is the service name it advertises under.
    static std::shared_ptr<PVHaulwayServer> create(const std::string& name, const Path& sourcePath);
    /// Serves `actions` under `txtRecord` instead of a system of this computer, with the same
    /// pairing and links; the status block hears only of a failure to start.
    static std::shared_ptr<PVHaulwayServer> create(const std::string& name, PVNTxtRecord txtRecord,
                                                   std::shared_ptr<PVNStreamHandler> actions);
    ~PVHaulwayServer();

    void setSecretPassword(std::optional<std::string> secret);
    StatusBlock statusBlock() const { return m_statusBlock.get(); }
    void setStatusBlock(StatusBlock block) { m_statusBlock.set(std::move(block)); }

    /// Makes it announce, and answer as, an older version. Call it before start().
    void setProtocolVersion(std::uint64_t version) { m_protocolVersion = version; }
    std::uint64_t protocolVersion() const { return m_protocolVersion; }
    /// Advertises and serves on these interfaces only; on every one when none are given (the
    /// default). Call it before start().
    void setInterfaces(std::vector<std::string> interfaces);

    /// Starts serving and returns at once. A failure is logged and told through the status
    /// block; nothing is served then.
    void start();
    /// Withdraws the advertisement, ends every pairing that waits and every link with its
    /// streams, and returns once no handler runs any more.
    void stop();
    bool isServing() const;
    /// The TCP port it listens on; 0 while it does not.
    std::uint16_t port() const;

private:
    PVHaulwayServer(std::string name, Path sourcePath, std::optional<PVNTxtRecord> txtRecord,
                    std::shared_ptr<PVNStreamHandler> actions);
    Result<void> startServing();
    void report(const Status& status) const;

    const std::string m_name;
    const Path m_sourcePath;
    /// Set together, when it serves something other than a system at m_sourcePath.
    const std::optional<PVNTxtRecord> m_txtRecord;
    const std::shared_ptr<PVNStreamHandler> m_actions;
    Guarded<StatusBlock> m_statusBlock;
    Guarded<std::optional<std::string>> m_secretPassword;
    Guarded<std::vector<std::string>> m_interfaces;
    std::atomic<std::uint64_t> m_protocolVersion;
    mutable std::mutex m_lock;
    std::shared_ptr<PVNPairingListener> m_listener;
    std::unique_ptr<PVNServicePublisher> m_publisher;
    std::shared_ptr<PVNStreamHandler> m_handler;
};

} // namespace portavo
