/*
 * Builds the record that describes a source system, listens for peers on a TCP port and advertises
 * that port under the service name. start() goes through startServing(), which settles the record,
 * the identity and the stream handler, then opens the listener, and publishes last because the
 * advertisement needs the port. Each link from the listener gets a multiplexer of its own, and all
 * of them share one handler. m_lock guards the listener and the publisher, and having a listener
 * is what counts as serving.
 */
#include "networking/PVHaulwayServer.h"

#include "networking/PVHaulwaySSL.h"
#include "networking/PVNNetworkCapabilities.h"
#include "networking/PVNNetworkLog.h"
#include "networking/PVNNetworkMigrationBrowser.h"
#include "networking/actions/PVNSourceActionHandler.h"
#include "networking/session/PVNIdentity.h"
#include "networking/session/PVNInterfaces.h"
#include "networking/session/PVNLink.h"
#include "networking/session/PVNLinkMeasurement.h"
#include "networking/session/PVNPairingListener.h"
#include "networking/session/PVNStreamMultiplexer.h"
#include "platform/base/values/PropertyList.h"
#include "platform/disks/DLDisk.h"
#include "platform/disks/DLManager.h"
#include "platform/system/Installation.h"
#include "platform/system/root/SystemVersion.h"

namespace portavo {

namespace {

/// Versions compared component by component, as numbers.
bool isAtLeast(std::string_view version, std::string_view minimum) {
    // Cuts the first component off the text and returns it as a number; after the last one the
    // text is empty. An empty text, or a component that does not begin with a number, gives 0.
    auto next = [](std::string_view& text) {
        const auto dot = text.find('.');
        const auto part = text.substr(0, dot);
        text = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
        return std::strtol(std::string(part).c_str(), nullptr, 10);
    };
    // Runs until both texts are used up, so a missing component counts as 0: "10.13" against
    // "10.13.0" is equal and yields true. "10.9" against "10.13" is decided by 9 < 13 and yields
    // false, which a comparison as text would get wrong.
    while (!version.empty() || !minimum.empty()) {
        const long have = next(version);
        const long want = next(minimum);
        if (have != want)
            return have > want;
    }
    return true;
}

// Always eight bytes, lowest first: 0x0201 becomes 02 01 and six zero bytes. The result can hold
// zero bytes, so its length must be kept with it.
std::string littleEndian(std::uint64_t number) {
    std::string bytes;
    for (int index = 0; index < 8; ++index)
        bytes.push_back(static_cast<char>(number >> (index * 8) & 0xff));
    return bytes;
}

/// What the server does with each stream of a paired peer: measuring the link is the
/// library's; everything else is an action of the source.
class ServedStreams final : public PVNStreamHandler {
public:
    // The handler must not be null, as handleStream() calls it unchecked.
    explicit ServedStreams(std::shared_ptr<PVNStreamHandler> actions)
        : m_actions(std::move(actions)) {}

    void handleStream(PVNStream& stream) override {
        if (stream.actionID() == PVNLinkMeasurement::actionID)
            PVNLinkMeasurement::serve(stream);
        else
            m_actions->handleStream(stream);
    }

private:
    std::shared_ptr<PVNStreamHandler> m_actions;
};

} // namespace

// A missing version or identity means no record, while a missing computer name or model only
// leaves its entry empty.
std::optional<PVNTxtRecord> PVHaulwayServer::txtRecordForSourcePath(const Path& sourcePath,
                                                                    std::uint64_t protocolVersion) {
    const Path root = sourcePath.asFolder();
    auto version = plist::read(root / std::string(SystemVersion::file).substr(1));
    const auto productVersion = version ? (*version)["ProductVersion"].asString() : std::nullopt;
    auto identity = PVHaulwaySSL::identity();
    if (!productVersion || productVersion->empty() || !identity)
        return std::nullopt;
    // Preferences that cannot be read are replaced by an empty value, so they do not prevent the
    // record as a missing version does.
    const Value preferences =
        plist::read(root / "Library/Preferences/SystemConfiguration/preferences.plist")
            .value_or(Value());
    const std::string model = preferences["Model"].asString().value_or("");
    const std::string name =
        preferences["System"]["System"]["ComputerName"].asString().value_or("");
    // Stays false when no disk is found for the path.
    bool caseSensitive = false;
    if (auto disk = DLManager::shared()->diskForPath(root))
        caseSensitive = disk->isCaseSensitive();
    // The key and the identifier below must come from the same digest: PVNNetworkMigrationBrowser
    // ignores a record in which they do not match.
    const std::string key = (*identity)->keyDigest();
    // The served system is an unlocked folder: not encrypted, which the flag says the other way
    // round from 10.13 on.
    const bool flipped = isAtLeast(*productVersion, "10.13");
    // The encryption flag is "0" for a system 10.12.6 and "1" for 10.13 or 11.0, with the same
    // meaning in both cases.
    return PVNTxtRecord{
        {PVNETINFO_NAME, name},
        {PVNETINFO_MODEL, model},
        {PVNETINFO_MODELID, model},
        {PVNETINFO_OSVERION, *productVersion},
        {PVNETINFO_VERSION, std::to_string(protocolVersion)},
        {PVNETINFO_CLIENTVERSION, std::string(installation::version())},
        {PVNETINFO_PC, "0"},
        {PVNETINFO_SERVER, "0"},
        {PVNETINFO_CASESENSITIVE, caseSensitive ? "1" : "0"},
        {PVNETINFO_FDE, flipped ? "1" : "0"},
        {PVNETINFO_CAPABILITIES, littleEndian(PVNNetworkCapabilities::localCapabilities())},
        {PVNETINFO_KEY, key},
        {PVNETINFO_UUID, PVNServerUUIDForKey(key)},
    };
}

// Builds a whole record and drops it, so the answer holds for this moment only; startServing()
// reads the files again and can still fail.
bool PVHaulwayServer::canGenerateValidTXTRecordForSourcePath(const Path& sourcePath) {
    return txtRecordForSourcePath(sourcePath, PVNetworkProtocolCurrentVersion).has_value();
}

// The constructor is private and out of reach for std::make_shared, hence the new. A shared owner
// is required, because startServing() takes a weak reference to the server for its status
// callback.
std::shared_ptr<PVHaulwayServer> PVHaulwayServer::create(const std::string& name,
                                                         const Path& sourcePath) {
    return std::shared_ptr<PVHaulwayServer>(
        new PVHaulwayServer(name, sourcePath, std::nullopt, nullptr));
}

// The handler must not be null: startServing() would otherwise make a source handler for the path,
// which is empty here.
std::shared_ptr<PVHaulwayServer>
PVHaulwayServer::create(const std::string& name, PVNTxtRecord txtRecord,
                        std::shared_ptr<PVNStreamHandler> actions) {
    return std::shared_ptr<PVHaulwayServer>(
        new PVHaulwayServer(name, Path(), std::move(txtRecord), std::move(actions)));
}

PVHaulwayServer::PVHaulwayServer(std::string name, Path sourcePath,
                                 std::optional<PVNTxtRecord> txtRecord,
                                 std::shared_ptr<PVNStreamHandler> actions)
    : m_name(std::move(name)),
      m_sourcePath(std::move(sourcePath)),
      m_txtRecord(std::move(txtRecord)),
      m_actions(std::move(actions)),
      m_protocolVersion(PVNetworkProtocolCurrentVersion) {}

PVHaulwayServer::~PVHaulwayServer() {
    stop();
}

// Read once when the listener is opened, so a change made while serving counts from the next
// start.
void PVHaulwayServer::setSecretPassword(std::optional<std::string> secret) {
    m_secretPassword.set(std::move(secret));
}

void PVHaulwayServer::setInterfaces(std::vector<std::string> interfaces) {
    m_interfaces.set(std::move(interfaces));
}

// Calls a copy of the block, so the block may replace itself through setStatusBlock() while it
// runs.
void PVHaulwayServer::report(const Status& status) const {
    if (auto block = statusBlock())
        block(status);
}

void PVHaulwayServer::start() {
    // The log gets the full description, the status block only the message. m_lock is free again
    // by now, so the block may call isServing() or stop().
    if (auto started = startServing(); !started) {
        PVNNetworkLog::error("Could not serve {} as a source: {}", m_sourcePath,
                             started.error().description());
        report({.text = started.error().message()});
    }
}

Result<void> PVHaulwayServer::startServing() {
    std::lock_guard lock(m_lock);
    // Starting twice succeeds and changes nothing; settings changed in between are not picked up.
    if (m_listener)
        return {};
    // Read once, so that the handler, the listener and a record built here agree even if
    // setProtocolVersion() is called meanwhile.
    const std::uint64_t version = m_protocolVersion;
    // A given record is copied, so moving it into the publisher below leaves m_txtRecord intact
    // for another start. One for a path is read anew each time.
    auto record = m_txtRecord ? m_txtRecord : txtRecordForSourcePath(m_sourcePath, version);
    if (!record)
        return fail(PlatformError::NotAllowed,
                    fmt::format("{} states no system version to advertise", m_sourcePath));
    auto identity = TRY(PVHaulwaySSL::identity());
    // The status that the peer reports reaches whatever block is set at that moment.
    m_handler = std::make_shared<ServedStreams>(
        m_actions ? m_actions
                  : std::make_shared<PVNSourceActionHandler>(
                        m_sourcePath, version, [weak = weak_from_this()](const Status& status) {
                            // The server owns the handler that is given this callback, so a strong
                            // reference could form a cycle and keep the destructor from running. A
                            // status that arrives after the server is gone is dropped.
                            if (auto self = weak.lock())
                                self->report(status);
                        }));
    // Port 0 lets the system choose a free port, which the publisher then asks the listener for.
    auto listener = TRY(PVNPairingListener::start(
        {.address = "0.0.0.0",
         .port = 0,
         .secretPassword = m_secretPassword.get(),
         .protocolVersion = version,
         .maximumUnpaired = 8},
        identity, [handler = m_handler](std::shared_ptr<PVNLink> link) {
            // Taken now, because the link is moved into the multiplexer below.
            const auto localType = PVNInterfaces::typeOfLocalAddress(link->localAddress());
            // The control callback needs the multiplexer it is part of, which exists only after
            // create() returns, so it looks into this box instead. The reference is weak because
            // the multiplexer is given the callback and would otherwise keep itself alive.
            auto self = std::make_shared<std::weak_ptr<PVNStreamMultiplexer>>();
            auto multiplexer = PVNStreamMultiplexer::create(
                std::move(link), PVNStreamMultiplexer::Role::Serving,
                {.handler = handler,
                 .control =
                     [self, localType](const Value& message) {
                         // Each end tells the other what it is plugged into.
                         auto multiplexer = self->lock();
                         if (multiplexer && message["Message"].asString() == "Interface")
                             (void)multiplexer->sendControl(Value(Dictionary{
                                 {"Message", Value("Interface")}, {"Type", Value(localType)}}));
                     },
                 .lost = {},
                 .closing = {}});
            *self = multiplexer;
            // Runs only once the box is filled; a message that came earlier would find no
            // multiplexer and get no answer.
            multiplexer->run();
        }));
    auto publisher = PVNServicePublisher::start({.serviceName = m_name,
                                                 .hostName = {},
                                                 .port = listener->port(),
                                                 .txtRecord = std::move(*record),
                                                 .interfaces = m_interfaces.get()});
    if (!publisher) {
        // The listener has not reached m_listener yet, so a later stop() would not find it.
        listener->stop();
        return fail(publisher.error());
    }
    // Browsers in this process pass over the name from now on, unless they allow local servers.
    PVNNetworkMigrationBrowser::addLocalInstanceName(m_name);
    // Set only when nothing can fail any more, so a failed start leaves the server not serving and
    // start() can be tried again.
    m_listener = std::move(listener);
    m_publisher = std::move(*publisher);
    if (m_actions)
        PVNNetworkLog::info("Serving {} on port {}", m_name, m_listener->port());
    else
        PVNNetworkLog::info("Serving {} as {} on port {}", m_sourcePath, m_name,
                            m_listener->port());
    return {};
}

void PVHaulwayServer::stop() {
    std::unique_ptr<PVNServicePublisher> publisher;
    std::shared_ptr<PVNPairingListener> listener;
    {
        // Only the pointers are taken under the lock. Stopping the listener waits for handlers,
        // and one whose status block asks isServing() or port() would wait for the lock in turn. A
        // second call finds both empty and does nothing.
        std::lock_guard lock(m_lock);
        publisher = std::move(m_publisher);
        listener = std::move(m_listener);
    }
    // Withdrawn first, so that no further peer is pointed to a port about to close.
    publisher.reset();
    // Ends the links, so every stream fails and every handler returns before this does.
    if (listener)
        listener->stop();
}

bool PVHaulwayServer::isServing() const {
    std::lock_guard lock(m_lock);
    return m_listener != nullptr;
}

std::uint16_t PVHaulwayServer::port() const {
    std::lock_guard lock(m_lock);
    return m_listener ? m_listener->port() : 0;
}

} // namespace portavo
