/*
 * Presents another computer on the network as a migration source, answering from the advertisement
 * record that it keeps from creation. create() builds the object and then runs initialize(), which
 * sets up the state observer and the file manager. Once there is a proxy, copying, enumeration,
 * cancelling and progress go through it. When the state becomes Mounted, the observer has the
 * server type evaluated. The advertised system and protocol versions choose between older and
 * newer behaviour.
 */
#include "sources/network/PVSystem_Daemon_Network.h"

#include "copy/PVPathEnumerationProtocol.h"
#include "copy/network/PVCopyEngineNetworkCopier.h"
#include "copy/network/PVLegacyNetworkDirectoryEnumerator.h"
#include "copy/network/PVNetworkDirectoryEnumerator.h"
#include "copy/network/PVNetworkSourceProxy.h"
#include "engine/progress/PVEngineProgress.h"
#include "networking/PVNNetworkCapabilities.h"
#include "networking/PVNNetworkLog.h"
#include "networking/PVNUtilities.h"
#include "platform/base/text/Localization.h"
#include "platform/base/text/Text.h"
#include "platform/base/values/PropertyList.h"
#include "platform/packages/BundleVersion.h"
#include "platform/system/processes/Process.h"
#include "service/protocol/PVPropertyTable.h"
#include "sources/network/PVNetworkFileSource.h"
#include "sources/network/PVSystem_FileManager_Network.h"
#include "sources/scanner/PVSystemScanner.h"

#include <array>

namespace portavo {

using Network = PVSystem_Daemon_Network;

namespace {

/// Orders versions number by number; a missing one equals any other.
bool isEarlier(const std::optional<std::string>& version, std::string_view than) {
    // Without a version this is false, so each caller here treats such a source as the newer kind.
    return version && packages::compareVersions(*version, than) < 0;
}

std::optional<std::string> valueIn(const PVNTxtRecord& record, std::string_view key) {
    const auto found = record.find(key);
    return found != record.end() ? std::optional(found->second) : std::nullopt;
}

/// The first eight bytes, the lowest first; a shorter value fills the low bytes.
PVConnectionMethod capabilitiesIn(const PVNTxtRecord& record) {
    // Bytes 01 02 give 1 | 2 << 8 = 0x0201. The unsigned char cast stops a byte such as 0x80 from
    // being sign-extended over the higher bits, and the limit of eight keeps the shift below 64. A
    // missing key gives an empty mask.
    const auto data = valueIn(record, PVNETINFO_CAPABILITIES);
    std::uint64_t mask = 0;
    if (data)
        for (std::size_t index = 0; index < std::min<std::size_t>(data->size(), 8); ++index)
            mask |= std::uint64_t{static_cast<unsigned char>((*data)[index])} << (8 * index);
    return static_cast<PVConnectionMethod>(mask);
}

constexpr std::string_view genericFileServerIcon = "com.quinvo.generic-file-server";

} // namespace

// Making

Network::PVSystem_Daemon_Network(std::shared_ptr<PVNNetworkSession> session,
                                 std::string serviceName, PVNTxtRecord record,
                                 std::string serviceType)
    : m_session(std::move(session)),
      m_serviceName(std::move(serviceName)),
      m_serviceType(std::move(serviceType)),
      m_url(URLWithType(m_serviceType, m_serviceName)),
      m_descriptionData(std::move(record)),
      m_remoteOSVersion(valueIn(m_descriptionData, PVNETINFO_OSVERION)),
      m_networkUUID(valueIn(m_descriptionData, PVNETINFO_UUID)),
      m_relaycastHint(valueIn(m_descriptionData, PVNETINFO_RELAYCASTHINT)),
      m_remoteClientVersion(valueIn(m_descriptionData, PVNETINFO_CLIENTVERSION)),
      m_remoteCapabilities(capabilitiesIn(m_descriptionData)),
      m_atomicConnectionQueue(Queue::serial(m_serviceName + "-Atomicity")) {}

std::shared_ptr<Network> Network::create(std::shared_ptr<PVNNetworkSession> session,
                                         std::string serviceName, PVNTxtRecord record,
                                         std::string serviceType) {
    // The constructor is protected, which rules out make_shared, and initialize() takes weak
    // pointers to the object, so it has to wait until a shared pointer owns it.
    std::shared_ptr<Network> system(new Network(std::move(session), std::move(serviceName),
                                                std::move(record), std::move(serviceType)));
    system->initialize();
    return system;
}

void Network::initialize() {
    setPath(std::nullopt);
    setLocation(m_url);
    if (auto beta = recordValue(PVNETINFO_BETA_ENROLLMENT))
        setEnrolledBetaProgram(text::leadingInteger(*beta));
    setModelUTI(recordValue(PVNETINFO_MODEL));
    setModelID(recordValue(PVNETINFO_MODELID));
    m_availableConnectionMethods = commonCapabilities();
    PVNNetworkLog::info("{}: Enrolled in Beta [{}] | Local interface capabilities: {:016x}, "
                        "remote {:016x}, intersection: {:016x}",
                        recordValue(PVNETINFO_NAME).value_or(m_serviceName), enrolledBetaProgram(),
                        PVNNetworkCapabilities::localCapabilities(),
                        static_cast<std::uint64_t>(m_remoteCapabilities),
                        m_availableConnectionMethods.load());

    // The observation is a member, so a strong pointer captured here would make the object keep
    // itself alive. The callback locks the weak one and does nothing once the object is gone.
    std::weak_ptr<Network> weak = self<Network>();
    m_stateObservation = observeProperty("state", [weak] {
        if (auto self = weak.lock())
            self->stateDidChange();
    });
    setFileSystem(createFileManager());
}

Network::~PVSystem_Daemon_Network() {
    m_stateObservation = {};
}

Url Network::URLWithType(std::string_view type, std::string_view name) {
    // This is also the identity of a source that advertises no UUID, so a change of its form
    // changes which sources count as the same.
    Url url{.scheme = "netmigration", .host = std::string(type)};
    url.path = Path("/") / Path(name).clamped();
    return url;
}

std::optional<PVLongTermIdentifier>
Network::longTermIdentifierWithNameMatch(const std::optional<std::string>& name) {
    if (!name)
        return std::nullopt;
    return PVLongTermIdentifier{.className = daemonClassName(PVSystemClass::Network),
                                .systemNameMatch = name};
}

std::optional<PVPrimaryIdentifier> Network::primaryIdentifier() const {
    if (m_networkUUID)
        return PVPrimaryIdentifier(*m_networkUUID);
    return PVPrimaryIdentifier(m_url);
}

bool Network::matchesLongTermIdentifier(const PVLongTermIdentifier& identifier) const {
    // A name in the identifier decides alone, and the base class is asked only when there is none.
    // A source without an advertised name matches no such identifier.
    if (identifier.systemNameMatch)
        return systemName() == identifier.systemNameMatch;
    return PVSystem_Daemon::matchesLongTermIdentifier(identifier);
}

std::optional<std::string> Network::serverKeyDigest() const {
    return recordValue(PVNETINFO_KEY);
}

std::optional<std::string> Network::recordValue(std::string_view key) const {
    return valueIn(m_descriptionData, key);
}

// Answers from the record

std::string Network::accessibilityDescription() const {
    return localized("ICON_VOCALIS_DESC_NETWORK_SYSTEM");
}

std::string Network::description() const {
    // The code is for the person's eyes only.
    std::string record;
    for (const auto& [key, value] : m_descriptionData)
        if (key != "pass")
            record += fmt::format("{}{}={}", record.empty() ? "" : ", ", key, value);
    return fmt::format("Haulway System {}, ({},{}). <{},{}> {{{}}} (ServerType: {})",
                       path() ? path()->string() : "(null)", m_serviceName, m_serviceType,
                       static_cast<const void*>(networkProxy().get()),
                       static_cast<const void*>(fileSystem().get()), record,
                       static_cast<std::uint64_t>(migrationServerType()));
}

std::shared_ptr<PVSystem_FileManagerProtocol> Network::createFileManager() {
    // The file system belongs to this object, so its callback holds the object weakly to avoid a
    // cycle. The proxy is looked up at each call because the file manager is made before there is
    // one; until then the callback gives null.
    std::weak_ptr<Network> weak = self<Network>();
    return std::make_shared<PVSystem_FileManager_Network>(
        [weak]() -> std::shared_ptr<PVRemoteFileSource> {
            auto system = weak.lock();
            auto proxy = system ? system->networkProxy() : nullptr;
            if (!proxy)
                return nullptr;
            return std::make_shared<PVNetworkFileSource>(proxy, system->protocolVersion());
        });
}

bool Network::isEncrypted() const {
    // Version 10.12 with flag "1" gives true, and with no flag false; 10.13 with "1" gives false,
    // and with no flag true.
    const auto flag = recordValue(PVNETINFO_FDE);
    // The flag's meaning turned round at 10.13.
    if (isEarlier(m_remoteOSVersion, "10.13"))
        return flag == "1";
    return flag ? *flag != "1" : true;
}

bool Network::isDefaultEffaceable() const {
    // Opposite to isEncrypted() whenever the flag is present, yet equal to it when the flag is
    // absent: both then give false before 10.13 and true from there on.
    const auto flag = recordValue(PVNETINFO_FDE);
    if (isEarlier(m_remoteOSVersion, "10.13"))
        return flag ? *flag != "1" : false;
    return flag ? *flag == "1" : true;
}

bool Network::isCaseSensitive() const {
    return recordValue(PVNETINFO_CASESENSITIVE) == "1";
}

bool Network::remoteIsROSV() const {
    return !isEarlier(m_remoteOSVersion, "10.15");
}

std::uint64_t Network::protocolVersion() const {
    const auto version = recordValue(PVNETINFO_VERSION);
    // The clamp comes before the cast, as a negative number would otherwise wrap to a huge
    // unsigned one: -1 gives 0. Both 0 and the default of 1 lead to the legacy enumerator.
    return version ? static_cast<std::uint64_t>(
                         std::max<std::int64_t>(text::leadingInteger(*version), 0))
                   : 1;
}

std::optional<std::string> Network::systemName() const {
    return recordValue("name");
}

std::optional<std::string> Network::volumeName() const {
    return recordValue("name");
}

std::optional<std::uint64_t> Network::passcode() const {
    const auto code = recordValue("pass");
    if (!code)
        return std::nullopt;
    return static_cast<std::uint64_t>(std::max<std::int64_t>(text::leadingInteger(*code), 0));
}

std::string Network::extendedDescription() const {
    return localized(state() == PVSystemState::Mounted ? "NETWORK_MIG_IS_READY"
                                                       : "NETWORK_MIG_REQUIRES_PASSCODE",
                     volumeName().value_or(""));
}

std::string Network::displayState() const {
    // A state without a case here, such as 5 or 6, gives an empty string, so callers must allow
    // for no text.
    switch (static_cast<std::uint64_t>(state())) {
    case 1:
        return localized("NETWORK_MIG_AUTH");
    case 2:
        return localized("NETWORK_MIG_PREPARE");
    case 3:
        return localized("NETWORK_MIG_MOUNTED");
    case 4:
        return localized("NETWORK_MIG_FAILED", volumeName().value_or(""));
    case 7:
        return localized("NETWORK_MIG_OUT_OF_DATE_EXTENDED");
    default:
        return {};
    }
}

std::optional<Icon> Network::getSadAndGrayIconForModel(std::string_view model, unsigned size) {
    return PVNUtilities::sadAndGrayIconForModel(model, size);
}

std::optional<Icon> Network::volumeIcon() const {
    const auto model = recordValue("model");
    // The lookup runs once per source, and concurrent callers wait for it. A model without an icon
    // is remembered as empty, so later calls go straight to the generic icon below.
    if (model)
        std::call_once(m_iconComputed, [&] { m_icon.set(getSadAndGrayIconForModel(*model, 32)); });
    if (auto icon = m_icon.get())
        return icon;
    return Icon{std::string(genericFileServerIcon)};
}

// Reading its files

std::shared_ptr<PVCopyEngineCopier> Network::copier() {
    return std::make_shared<PVCopyEngineNetworkCopier>(networkProxy(), remoteIsROSV());
}

std::unique_ptr<PVPathEnumerationProtocol> Network::filesystemEnumeratorAtRelativePath(
    const Path& relativePath, const std::vector<Path>& skippingPaths, bool sizeRequired) {
    if (!path()) {
        PVNNetworkLog::error("Remote Filesystem not mounted!");
        return nullptr;
    }
    // A record that names no version counts as 1 and lands here. The legacy enumerator is given
    // neither skippingPaths nor sizeRequired, so callers cannot count on either for such a source.
    if (protocolVersion() < 2) {
        PVNNetworkLog::info("Notice: Allocating Legacy Network Enumerator for v1 Network Source. "
                            "Performance will be affected.");
        auto enumerator = std::make_unique<PVLegacyNetworkDirectoryEnumerator>(
            networkProxy(), fileSystem(), relativePath);
        enumerator->setAllowCrossDeviceTraversal(false);
        return enumerator;
    }
    // With a read-only system volume, the person's files lie on the data volume, mounted under
    // /System/Volumes/Data. There "Users" becomes "/System/Volumes/Data/Users", as a folder; other
    // sources are walked from the relative path as given.
    const Path start = remoteIsROSV()
                           ? (Path("/System/Volumes/Data/") / relativePath.clamped()).asFolder()
                           : relativePath;
    PVNNetworkLog::verbose("Network Enumerator to enumerate path: {}", start);
    // The flag sits on the shared progress object and is not cleared here, so it outlives this
    // enumerator.
    if (isEarlier(m_remoteOSVersion, "12.00"))
        PVEngineProgress::sharedEngineProgress().setItemCountIsUnreliable(true);
    auto enumerator = std::make_unique<PVNetworkDirectoryEnumerator>(
        networkProxy(), start, std::set<Path>(skippingPaths.begin(), skippingPaths.end()));
    enumerator->setAutoSizeBundles(sizeRequired);
    return enumerator;
}

// Settles the type once. A return that sets none leaves it NotEvaluated, so that a later call,
// such as the one on the next change to Mounted, can try again.
void Network::evaluateServerType() {
    if (migrationServerType() != PVMigrationServerType::NotEvaluated) {
        PVNNetworkLog::info("already determined: {} / {}",
                            static_cast<std::uint64_t>(migrationServerType()),
                            migrationServerVersion().value_or("(null)"));
        return;
    }
    // A process that is not root copies the answer from the scanner's entry with the same
    // identifier instead of reading the remote file. If that entry is this very object, there is
    // nothing to copy.
    if (effectiveUserId() != 0) {
        auto listed = PVSystemScanner::sharedScanner().findSystemByIdentifier(*primaryIdentifier());
        if (listed && listed.get() != this) {
            // The version goes first, so that whoever sees a settled type finds the version
            // already there. The end of this method keeps the same order.
            setMigrationServerVersion(listed->migrationServerVersion());
            setMigrationServerType(listed->migrationServerType());
        }
        return;
    }
    if (state() != PVSystemState::Mounted)
        return;
    // Mounted means activated, unless someone set the state by hand.
    auto access = fileSystem();
    if (!access || !access->isFileSystemReady())
        return;
    const auto file = access->pathToRemoteFile(Path("/System/Library/Basework/ServerVersion.plist"),
                                               PVSystem_FileManagerProtocol::Lookup::MakeAvailable);
    // The presence of this file alone tells the two kinds apart: without it the source is a client
    // and gets no version.
    if (!file.exists) {
        setMigrationServerType(PVMigrationServerType::Client);
        return;
    }
    const auto raw =
        Value(plist::readDictionary(file.localPath).value_or(Dictionary()))["ProductVersion"]
            .asString()
            .value_or("");
    // The version is cut to two parts: "5.12.3" becomes "5.12", and "5" becomes "5.0". An
    // unreadable file leaves the raw text empty, but the source still counts as Legacy.
    const auto components = text::split(raw, ".");
    std::string version = raw;
    if (components.size() == 1)
        version = components[0] + ".0";
    else if (components.size() > 1)
        version = components[0] + "." + components[1];
    setMigrationServerVersion(version);
    setMigrationServerType(PVMigrationServerType::Legacy);
}

void Network::stateDidChange() {
    if (state() == PVSystemState::Mounted)
        evaluateServerType();
}

void Network::cancelDataTransfers() {
    if (auto proxy = networkProxy())
        proxy->cancel();
}

void Network::resumeDataTransfers() {
    if (auto proxy = networkProxy())
        proxy->resume();
}

std::shared_ptr<MigrationProgressEventsListener> Network::statusDelegate() const {
    return networkProxy();
}

// Mirrored properties

void Network::setConnected(bool connected) {
    // The setters that use store() name the property by the key that property() has in its table,
    // so a renamed key must change in both places.
    store(m_connected, connected, "connected");
}

void Network::setNetworkState(PVNetworkState state) {
    store(m_networkState, state, "networkState");
}

void Network::setSourceKnowsPasscode(bool knows) {
    store(m_sourceKnowsPasscode, knows, "sourceKnowsPasscode");
}

void Network::setSecretPassword(std::optional<std::string> password) {
    // The credential is stored without a property key and has no entry in the table of property(),
    // which therefore does not give it out.
    m_secretPassword.set(std::move(password));
}

std::optional<PVProperty> Network::property(std::string_view key) {
    // Built on the first call and shared by all sources, which is why find() is handed *this. A
    // key listed here hides the same key in the base class.
    static const PVPropertyTable<Network> table{
        {"relaycastHint", &Network::relaycastHint},
        {"passcode", &Network::passcode},
        {"connected", &Network::connected},
        {"sourceKnowsPasscode", &Network::sourceKnowsPasscode},
        {"effectiveConnectionMethod", &Network::effectiveConnectionMethod},
        {"isAttemptingWirelessSwitch", &Network::isAttemptingWirelessSwitch},
        {"networkState", &Network::networkState},
        {"allEstablishedConnections", &Network::allEstablishedConnections},
        {"remoteConnectionMethod", &Network::remoteConnectionMethod},
        {"localConnectionMethod", &Network::localConnectionMethod},
        {"connectionMethodHasChanged", &Network::connectionMethodHasChanged},
        {"usedSWAP", &Network::usedSWAP},
        {"isCheckingForNewConnectionMethods", &Network::isCheckingForNewConnectionMethods},
        {"activeConnectionBenchmark", &Network::activeConnectionBenchmark},
        {"commonCapabilities", &Network::commonCapabilities},
        {"connectionFamilies", &Network::connectionFamilies},
        {"fasterInterfaceRecommendations", &Network::fasterInterfaceRecommendations},
    };
    auto own = table.find(*this, key);
    return own ? own : PVSystem_Daemon::property(key);
}

} // namespace portavo
