/*
 * Keeps the local copy of one system's properties and makes them readable and writable by key. A
 * dictionary from the daemon is applied key by key in a fixed order, and the setters pass each
 * value to store() with its key. Children take two steps: the update records their identifiers,
 * and updateConcreteChildren() later turns these into mirrors with the scanner client's table.
 * Mounting and unmounting are handed to the shared scanner client, with this object as the
 * argument.
 */
#include "service/client/PVSystem_Client.h"

#include "platform/base/Format.h"
#include "service/client/PVSystemScanner_Client.h"
#include "service/protocol/PVPropertyTable.h"
#include "service/protocol/PVQPCUtilities.h"
#include "sources/PVSystemTransformers.h"

#include <algorithm>

namespace portavo {

// Starts as an empty dictionary rather than an empty Value, so a reader gets the agreed form of
// "none" before the first report.
PVSystem_Client::PVSystem_Client() : m_exlongTermIdentifier(Value(Dictionary())) {}

// The root path stands for this computer in findSystemByIdentifier(), whatever identifier the
// daemon gave it. The call can block, and on first use it also makes the connection.
std::shared_ptr<PVSystem_Client> PVSystem_Client::currentSystem() {
    return PVSystemScanner_Client::sharedScannerClient()->findSystemByIdentifier(
        PVPrimaryIdentifier(Path("/")));
}

// Sorting makes the order independent of how the dictionary iterates: "systemName", "state" and
// "enabled" are applied as "enabled", "systemName", "state". Observers of a key therefore see the
// new values of keys that sort before it, but still the old values of those after it.
void PVSystem_Client::updateFromDictRepresentation(const Dictionary& dictionary, bool duringInit) {
    std::vector<std::string> order;
    for (const auto& [key, value] : dictionary) {
        if (key != "state")
            order.push_back(key);
    }
    std::ranges::sort(order);
    if (dictionary.contains("state"))
        order.push_back("state");

    // Records who the children are without looking for their mirrors, which may not exist yet.
    // Members are read from an array or a set into one set, so duplicates fall together, and a
    // member that is no identifier is skipped. The new set replaces the old one whole.
    auto children = [this, &dictionary] {
        const Value& identifiers = lookUp(dictionary, "childSystems");
        std::set<PVPrimaryIdentifier> references;
        auto add = [&](const auto& members) {
            for (const Value& member : members) {
                if (auto identifier = PVPrimaryIdentifier::fromValue(member))
                    references.insert(std::move(*identifier));
            }
        };
        add(identifiers.array());
        add(identifiers.set());
        m_children.with([&](Children& children) { children.references = std::move(references); });
        return Value();
    };
    // The two keys with handlers are not plain properties: the class name has served its purpose
    // once the mirror is made, and the children are stored by the handler itself.
    PVQPCUtilities::update(
        *this, dictionary,
        {{std::string(PVQPCUtilities::representedClassKey), [] { return Value(); }},
         {"childSystems", children}},
        order, duringInit);
}

void PVSystem_Client::updateConcreteChildren(const Table& systems) {
    if (m_children.with([](const Children& children) { return children.references.empty(); }))
        return;
    // Called elsewhere, the work is queued with a copy of the table and a strong reference to this
    // object, so both last until it runs. The children then reflect the table as it was at the
    // time of the call.
    if (!Queue::main().isCurrent()) {
        Queue::main().async([self = std::static_pointer_cast<PVSystem_Client>(shared_from_this()),
                             systems] { self->updateConcreteChildren(systems); });
        return;
    }
    // The list is built anew in the order of the reference set. With references A and B and a
    // table that holds only A, the result is A alone; B is found by a later call, since the
    // references stay.
    m_children.with([&](Children& children) {
        children.systems.clear();
        for (const PVPrimaryIdentifier& reference : children.references) {
            if (auto found = systems.find(reference); found != systems.end())
                children.systems.push_back(found->second);
        }
    });
    // Announced after the lock is released, so that an observer can call childSystems() at once.
    didChange("childSystems");
}

std::vector<std::shared_ptr<PVSystem_Client>> PVSystem_Client::childSystems() const {
    // Returns a copy of the list, which a later resolution does not change under the caller.
    return m_children.with([](const Children& children) { return children.systems; });
}

std::set<PVPrimaryIdentifier> PVSystem_Client::childReferences() const {
    return m_children.with([](const Children& children) { return children.references; });
}

std::string PVSystem_Client::displayName() const {
    // The text is made under the lock, so concurrent first calls agree on one. systemName() has a
    // lock of its own, so it can be read here. A missing name gives an empty text.
    return m_displayName.with([&](std::optional<std::string>& name) {
        if (!name)
            name = systemName().value_or("");
        return *name;
    });
}

std::uint64_t PVSystem_Client::uiRank() const {
    // A kind of system can change its place by overriding either method; this one only forwards,
    // which gives 11 if neither is overridden.
    return defaultUIRank();
}

// Does nothing by default; a kind of system with an action button overrides it.
void PVSystem_Client::pressedActionButton(const VolumeUnlockWindow::Frame&) {}

void PVSystem_Client::mount() {
    PVSystemScanner_Client::sharedScannerClient()->mount(*this);
}

void PVSystem_Client::mountWithCredentials(const std::string& password) {
    // Goes through the virtual mount(), so a subclass that mounts in its own way is respected for
    // an empty password too.
    if (password.empty())
        return mount();
    PVSystemScanner_Client::sharedScannerClient()->mountWithPassword(*this, password);
}

void PVSystem_Client::unmount() {
    PVSystemScanner_Client::sharedScannerClient()->unmount(*this);
}

std::string PVSystem_Client::description() const {
    const auto identifier = longTermIdentifier();
    // Gives the type's name and then the identifier in brackets. "(null)" stands for a missing
    // long-term identifier as well as for one without a primary identifier, so a half-filled
    // mirror can be logged.
    return fmt::format("{} [{}]", PVSystemTypeTransformer::name(systemType()),
                       identifier && identifier->primaryIdentifier
                           ? identifier->primaryIdentifier->description()
                           : std::string("(null)"));
}

// Setters

void PVSystem_Client::setPrimaryIdentifier(std::optional<PVPrimaryIdentifier> identifier) {
    // As in the setters below, store() gets the member, the new value and the key. The key is the
    // text under which property() lists the value, and the two have to stay the same for observers
    // by key.
    store(m_primaryIdentifier, std::move(identifier), "primaryIdentifier");
}

std::optional<PVPrimaryIdentifier> PVSystem_Client::primaryIdentifier() const {
    return m_primaryIdentifier.get();
}

std::optional<PVLongTermIdentifier> PVSystem_Client::longTermIdentifier() const {
    return m_longTermIdentifier.get();
}

void PVSystem_Client::setLongTermIdentifier(std::optional<PVLongTermIdentifier> identifier) {
    store(m_longTermIdentifier, std::move(identifier), "longTermIdentifier");
}

void PVSystem_Client::setExlongTermIdentifier(Value identifier) {
    store(m_exlongTermIdentifier, std::move(identifier), "exlongTermIdentifier");
}

void PVSystem_Client::setSystemType(PVSystemType type) {
    // Until the first report the type reads as LocalVolume, so that value alone does not show that
    // the daemon has sent one.
    store(m_systemType, type, "systemType");
}

void PVSystem_Client::setProductVersion(std::optional<std::string> version) {
    store(m_productVersion, std::move(version), "productVersion");
}

void PVSystem_Client::setSystemVersion(std::optional<std::string> version) {
    store(m_systemVersion, std::move(version), "systemVersion");
}

void PVSystem_Client::setMigratableItemsSupported(std::uint64_t items) {
    store(m_migratableItems, items, "migratableItemsSupported");
}

void PVSystem_Client::setSystemName(std::optional<std::string> name) {
    // displayName() draws on this value, which is why keysAffectedBy() ties the two keys together.
    store(m_systemName, std::move(name), "systemName");
}

void PVSystem_Client::setVolumeName(std::optional<std::string> name) {
    // volumeName() is virtual, so a subclass may show something other than the value stored here.
    store(m_volumeName, std::move(name), "volumeName");
}

std::optional<std::string> PVSystem_Client::accessibilityDescription() const {
    return m_accessibilityDescription.get();
}

void PVSystem_Client::setAccessibilityDescription(std::optional<std::string> description) {
    store(m_accessibilityDescription, std::move(description), "accessibilityDescription");
}

void PVSystem_Client::setSelectableSystem(bool selectable) {
    store(m_selectableSystem, selectable, "selectableSystem");
}

void PVSystem_Client::setEnabled(bool enabled) {
    store(m_enabled, enabled, "enabled");
}

void PVSystem_Client::setAvailableAction(bool available) {
    store(m_availableAction, available, "availableAction");
}

void PVSystem_Client::setRemoteDiskID(std::optional<Url> identifier) {
    store(m_remoteDiskID, std::move(identifier), "remoteDiskID");
}

void PVSystem_Client::setFreeSpace(std::uint64_t bytes) {
    // The value is 0 before the first report too, so 0 does not tell a full disk from one not yet
    // measured.
    store(m_freeSpace, bytes, "freeSpace");
}

void PVSystem_Client::setIneligible(bool ineligible) {
    store(m_ineligible, ineligible, "ineligible");
}

void PVSystem_Client::setIneligibleReasonKey(std::optional<std::string> key) {
    // Independent of setIneligible(); neither clears the other. In an update "ineligible" sorts
    // first, so an observer of that key still reads the previous reason, while an observer of this
    // key sees both new values.
    store(m_ineligibleReasonKey, std::move(key), "ineligibleReasonKey");
}

void PVSystem_Client::setEnrolledBetaProgram(std::int64_t program) {
    store(m_enrolledBetaProgram, program, "enrolledBetaProgram");
}

void PVSystem_Client::setForceUnlock(bool force) {
    // The scanner client reads this flag when a system appears while the chosen source is lost,
    // and then asks its listeners to unlock the system.
    store(m_forceUnlock, force, "forceUnlock");
}

void PVSystem_Client::setIsNetworkSystem(bool isNetwork) {
    // Only a stored flag: the scanner client picks the systems whose availability it decides by
    // their class, not by this value.
    store(m_isNetworkSystem, isNetwork, "isNetworkSystem");
}

void PVSystem_Client::setIsRemoteSystem(bool isRemote) {
    store(m_isRemoteSystem, isRemote, "isRemoteSystem");
}

void PVSystem_Client::setDisplayIcon(std::optional<Icon> icon) {
    store(m_displayIcon, std::move(icon), "displayIcon");
}

void PVSystem_Client::setWarningBadge(std::optional<Icon> badge) {
    store(m_warningBadge, std::move(badge), "warningBadge");
}

void PVSystem_Client::setSelected(bool selected) {
    store(m_selected, selected, "selected");
}

void PVSystem_Client::setSortsToTop(bool sortsToTop) {
    store(m_sortsToTop, sortsToTop, "sortsToTop");
}

std::optional<PVProperty> PVSystem_Client::property(std::string_view key) {
    using Self = PVSystem_Client;
    // Built once and shared by all mirrors, as it holds member pointers and no object. A pointer
    // to a virtual getter calls the override, so a subclass's displayName() or uiRank() is found
    // under the same key. Entries without a setter are read-only. "childSystems" gives the
    // reported identifiers, not the resolved mirrors that childSystems() returns. A new mirrored
    // property needs an entry here besides its setter.
    static const PVPropertyTable<Self> table{
        {"primaryIdentifier", &Self::primaryIdentifier, &Self::setPrimaryIdentifier},
        {"longTermIdentifier", &Self::longTermIdentifier, &Self::setLongTermIdentifier},
        {"exlongTermIdentifier", &Self::exlongTermIdentifier, &Self::setExlongTermIdentifier},
        {"systemType", &Self::systemType, &Self::setSystemType},
        {"productVersion", &Self::productVersion, &Self::setProductVersion},
        {"systemVersion", &Self::systemVersion, &Self::setSystemVersion},
        {"migratableItemsSupported", &Self::migratableItemsSupported,
         &Self::setMigratableItemsSupported},
        {"systemName", &Self::systemName, &Self::setSystemName},
        {"volumeName", &Self::volumeName, &Self::setVolumeName},
        {"accessibilityDescription", &Self::accessibilityDescription,
         &Self::setAccessibilityDescription},
        {"selectableSystem", &Self::selectableSystem, &Self::setSelectableSystem},
        {"enabled", &Self::enabled, &Self::setEnabled},
        {"availableAction", &Self::availableAction, &Self::setAvailableAction},
        {"remoteDiskID", &Self::remoteDiskID, &Self::setRemoteDiskID},
        {"freeSpace", &Self::freeSpace, &Self::setFreeSpace},
        {"ineligible", &Self::ineligible, &Self::setIneligible},
        {"ineligibleReasonKey", &Self::ineligibleReasonKey, &Self::setIneligibleReasonKey},
        {"enrolledBetaProgram", &Self::enrolledBetaProgram, &Self::setEnrolledBetaProgram},
        {"forceUnlock", &Self::forceUnlock, &Self::setForceUnlock},
        {"isNetworkSystem", &Self::isNetworkSystem, &Self::setIsNetworkSystem},
        {"isRemoteSystem", &Self::isRemoteSystem, &Self::setIsRemoteSystem},
        {"displayIcon", &Self::displayIcon, &Self::setDisplayIcon},
        {"warningBadge", &Self::warningBadge, &Self::setWarningBadge},
        {"selected", &Self::selected, &Self::setSelected},
        {"sortsToTop", &Self::sortsToTop, &Self::setSortsToTop},
        {"childSystems", &Self::childReferences},
        {"displayName", &Self::displayName},
        {"displayState", &Self::displayState},
        {"availableActionLabel", &Self::availableActionLabel},
        {"uiRank", &Self::uiRank},
    };
    // This class's entries take precedence; the base class is asked only for keys that the table
    // lacks.
    auto own = table.find(*this, key);
    return own ? own : PVSystem::property(key);
}

std::vector<std::string_view> PVSystem_Client::keysAffectedBy(std::string_view key) const {
    auto keys = PVSystem::keysAffectedBy(key);
    // displayName has no setter to announce it, so a change of systemName has to carry it along.
    // The base class's keys are kept and this one is added to them.
    if (key == "systemName")
        keys.push_back("displayName");
    return keys;
}

} // namespace portavo
