#pragma once

#include "networking/PVConnectionMethod.h"
#include "platform/base/Digest.h"
#include "platform/base/Guarded.h"
#include "platform/base/Text.h"
#include "platform/base/Value.h"
#include "utils/PVConnectionFamilyIcons.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace portavo {

/// Offers a system of this computer to another computer as its migration source. Thread-safe.
// TODO(network): advertise, pair and serve. Until then nothing can be advertised.
class PVHaulwayServer {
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

    static bool canGenerateValidTXTRecordForSourcePath(const Path& /*sourcePath*/) { return false; }
    static std::shared_ptr<PVHaulwayServer> create(const std::string& /*name*/,
                                                   const Path& /*sourcePath*/) {
        return std::make_shared<PVHaulwayServer>();
    }

    void setSecretPassword(std::optional<std::string> /*secret*/) {}
    StatusBlock statusBlock() const { return m_statusBlock.get(); }
    void setStatusBlock(StatusBlock block) { m_statusBlock.set(std::move(block)); }

    /// Makes it announce, and answer as, an older version. Call it before start().
    void setProtocolVersion(std::uint64_t /*version*/) {}

    void start() {}
    void stop() {}

private:
    Guarded<StatusBlock> m_statusBlock;
};

} // namespace portavo
