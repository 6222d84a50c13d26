// What the other computer sends on a stream: the source's end of every action, on a small root.
// The input is the action's id, then messages, each after a two-byte length.
#include "Scratch.h"

#include "networking/PVNetworkProtocol.h"
#include "networking/actions/PVNSourceActionHandler.h"

#include <cstdlib>
#include <cstring>
#include <deque>

using namespace portavo;

namespace {

/// Hands the handler the messages of the input, and takes what it answers without keeping it.
class InputStream final : public PVNStream {
public:
    InputStream(std::uint32_t actionID, std::deque<std::string> messages)
        : m_actionID(actionID), m_messages(std::move(messages)) {}

    std::uint32_t actionID() const override { return m_actionID; }
    Result<void> send(std::string_view message) override {
        // Only what lies inside the root is ever served.
        if (message.find("not to be served") != std::string_view::npos)
            std::abort();
        // A walk or a copy of the whole root would answer for long; the first answers tell.
        if (++m_sent > 64)
            return fail(PlatformError::Failed, "Enough");
        return {};
    }
    Result<std::string> receive() override {
        if (m_messages.empty())
            return fail(PlatformError::Failed, "The input has ended");
        std::string message = std::move(m_messages.front());
        m_messages.pop_front();
        return message;
    }
    bool waitForMessage(Seconds) override { return !m_messages.empty(); }
    bool isOpen() const override { return !m_messages.empty(); }
    void close() override { m_messages.clear(); }

private:
    std::uint32_t m_actionID;
    std::deque<std::string> m_messages;
    int m_sent = 0;
};

const Path& sourceRoot() {
    static const Path root = [] {
        fuzz::put("/Source/Users/anna/Documents/letter.txt", "Dear Ben,\n");
        fuzz::put("/Source/Users/anna/Library/Preferences/settings.plist", "<plist/>");
        fuzz::put("/Source/Applications/Tool.app/Contents/Info.plist", "<plist/>");
        fuzz::put("/Outside/secret.txt", "not to be served");
        return Path("/Source/");
    }();
    return root;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1)
        return 0;
    const std::uint32_t actionID = data[0] % 12;
    std::deque<std::string> messages;
    for (std::size_t at = 1; at + 2 <= size;) {
        const std::size_t length =
            std::min<std::size_t>(data[at] << 8 | data[at + 1], size - at - 2);
        messages.emplace_back(reinterpret_cast<const char*>(data + at + 2), length);
        at += 2 + length;
    }
    static PVNSourceActionHandler handler(sourceRoot(), PVNetworkProtocolCurrentVersion,
                                          [](const auto&) {});
    InputStream stream(actionID, std::move(messages));
    handler.handleStream(stream);
    return 0;
}
