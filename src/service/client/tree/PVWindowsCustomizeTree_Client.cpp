#include "service/client/tree/PVWindowsCustomizeTree_Client.h"

#include "platform/base/queues/Weakly.h"
#include "platform/base/text/Localization.h"
#include "service/client/PVSizingDelegate.h"
#include "service/client/PVWindowsUser_Client.h"
#include "service/client/systems/PVSystem_Client_Windows.h"
#include "utils/PVLogging.h"
#include "windows/PVWindowsComponent.h"
#include "windows/PVWindowsMigrationRequest.h"
#include "windows/steps/PVWindowsUtilities.h"

namespace portavo {
namespace {

using Node = PVCustomizeTreeNode_Client;
using State = PVCustomizeTreeNodeState;
using Type = PVCustomizeTreeNodeType;
using Component = std::shared_ptr<PVWindowsComponent>;

const Icon internalDiskIcon{"disk.internal"};
const Icon customFilesIcon{"documents.multiple"};

/// The components as they crossed from the daemon; what does not decode is left out.
std::vector<Component> componentsOf(const Array& coded) {
    std::vector<Component> components;
    for (const Value& value : coded) {
        if (auto component = PVWindowsComponent::fromValue(value))
            components.push_back(std::move(component));
    }
    return components;
}

/// The picture that the PC sent for the component, else the one of its kind.
Icon imageOf(const PVWindowsComponent& component) {
    if (auto icon = Icon::fromValue(component.image()))
        return *icon;
    return component.typeIcon();
}

Component componentOf(const Node& row) {
    const auto object = row.representedObject.get();
    const auto* found = std::get_if<Component>(&object);
    return found ? *found : nullptr;
}

std::shared_ptr<PVWindowsUser_Client> userOf(const Node& row) {
    const auto object = row.representedObject.get();
    const auto* found = std::get_if<std::shared_ptr<PVUser_Client>>(&object);
    return found ? std::dynamic_pointer_cast<PVWindowsUser_Client>(*found) : nullptr;
}

bool isSelected(const Node& row) {
    return row.userSelected.get() != State::Off;
}

/// The components of the selected rows below `node`, in order; a container row stands for its
/// own selected ones, and the user's custom files, which stand for the user, for none.
std::vector<Component> selectedComponentsBelow(const Node& node) {
    std::vector<Component> components;
    for (const auto& child : node.childNodesCopy()) {
        if (!isSelected(*child))
            continue;
        const auto object = child->representedObject.get();
        if (const auto* component = std::get_if<Component>(&object)) {
            components.push_back(*component);
        } else if (std::holds_alternative<std::monostate>(object)) {
            auto below = selectedComponentsBelow(*child);
            components.insert(components.end(), below.begin(), below.end());
        }
    }
    return components;
}

/// Shuts off the rows below `row` too: nothing of a user who must log in on the PC first can be
/// read, and choosing one of its parts would choose the user.
void shutOffBelow(const Node& row) {
    for (const auto& child : row.childNodesCopy()) {
        child->enabled.set(false);
        child->userEditable.set(false);
        shutOffBelow(*child);
    }
}

/// The row of a custom-files entry: the daemon decides what it holds, so it is not edited, and
/// its selection does not count in its parent's.
std::shared_ptr<Node> customFilesRow(bool selected) {
    auto row = Node::create(localized("USER_CHOICE_MIGRATION_CUSTOM_FILES"),
                            Type::EditableDataGroup, selected, customFilesIcon, std::nullopt);
    row->userEditable.set(false);
    row->displaysExtraInfo.set(false);
    row->selectionDisabled.set(true);
    return row;
}

} // namespace

std::shared_ptr<PVWindowsCustomizeTree_Client> PVWindowsCustomizeTree_Client::create() {
    return std::shared_ptr<PVWindowsCustomizeTree_Client>(new PVWindowsCustomizeTree_Client);
}

std::shared_ptr<PVWindowsCustomizeTree_Client>
PVWindowsCustomizeTree_Client::initWithTransferredUsers(Users transferredUsers,
                                                        std::shared_ptr<PVSystem_Client> source,
                                                        std::shared_ptr<PVSystem_Client> target) {
    auto tree = create();
    tree->setTargetSystem(std::move(target));
    tree->setSourceSystem(std::move(source));
    tree->m_transferredUsers = std::move(transferredUsers);
    Queue::main().sync([&] { tree->rootWillChange.announce(); });
    return tree;
}

PVWindowsCustomizeTree_Client::~PVWindowsCustomizeTree_Client() {
    // No lock: the last reference may go on the main queue, which must never wait for it, and
    // whoever calls into the tree holds a reference, so nobody else is inside it now.
    (void)m_rootSizeObservation.exchange({});
    m_userObservations.clear();
    (void)stopObservingTotalSize();
}

PVCustomizeTree_Client::RequestFactory PVWindowsCustomizeTree_Client::requestClass() const {
    return [] {
        return std::static_pointer_cast<PVMigrationRequest>(PVWindowsMigrationRequest::create());
    };
}

bool PVWindowsCustomizeTree_Client::showCustomPaths() const {
    const auto bridge = sizingBridge();
    const auto source = sourceSystem();
    const auto target = targetSystem();
    if (!bridge || !source || !target)
        return false;
    return bridge->hasCustomPathsForSystem(source->primaryIdentifier(),
                                           target->primaryIdentifier());
}

// The rows

void PVWindowsCustomizeTree_Client::generateTree() {
    PVCustomizeTree_Client::generateTree();

    const auto source = std::dynamic_pointer_cast<PVSystem_Client_Windows>(sourceSystem());
    const auto letter = source ? source->driveLetter() : std::nullopt;
    const std::string drive =
        letter && !letter->empty() ? *letter : localized("USER_CHOICE_SYSTEM_DRIVE");

    Rows rows;
    rows.users = Node::create(localized("USER_CHOICE_MIGRATE_USERS"), Type::WindowsUserGroup, true,
                              Icon{"everyone"}, 0);
    rows.users->displaysExtraInfo.set(false);
    rows.system = Node::create(localized("USER_CHOICE_MIGRATE_OTHER_FILES_ON_X", drive),
                               Type::Container, true, internalDiskIcon, 0);
    rows.system->displaysExtraInfo.set(false);

    auto newRoot = Node::create("__root", Type::Container, true,
                                source ? source->volumeIcon() : std::nullopt, 0);
    Queue::main().sync([&] { root.set(newRoot); });
    newRoot->addChild(rows.users);
    newRoot->addChild(rows.system);
    m_rows.set(rows);
    updateAllUserConflicts();

    for (const auto& component : componentsOf(source ? source->components() : Array())) {
        if (component->type() == PVWindowsComponentType::OtherDisk)
            addDisk(component, newRoot);
        else
            addSubComponent(component, rows.system, true);
    }

    if (showCustomPaths()) {
        auto custom = customFilesRow(true);
        newRoot->addChild(custom);
        m_rows.with([&](Rows& kept) { kept.customPaths = custom; });
        Queue::main().sync([&] { m_customPathSizes = {}; });
    }
    if (rows.system->isLeaf())
        newRoot->removeChild(rows.system);

    Queue::main().sync([&] { newRoot->evaluateSize(); });
    (void)m_rootSizeObservation.exchange(newRoot->size.observeNow(
        weakly(this, [this](const std::optional<std::uint64_t>& size) { totalSize.set(size); })));
}

void PVWindowsCustomizeTree_Client::tearDown() {
    std::lock_guard lock(m_treeLock);
    if (const auto container = appropriateUserNode()) {
        for (const auto& child : container->childNodesCopy()) {
            if (child->type.get() != Type::User)
                continue;
            child->stopFollowingUser();
            m_userObservations.erase(child.get());
        }
    }
    m_userObservations.clear();
    (void)m_rootSizeObservation.exchange({});
    if (!stopObservingTotalSize())
        PVLogging::info("Tearing down a tree that did not observe its total size");
    if (const auto oldRoot = root.get())
        oldRoot->removeAllChildren();
    m_rows.with([](Rows& rows) {
        rows.users = nullptr;
        rows.otherDisks.clear();
    });
}

void PVWindowsCustomizeTree_Client::addUsers(const Users& users) {
    {
        std::lock_guard lock(m_treeLock);
        // Read in this process, where the directory database may not be open to us: then no
        // user counts as brought over before.
        const auto migrated = PVWindowsUtilities::migratedWindowsUsers().value_or(
            std::map<std::string, std::string>());
        for (const auto& user : users) {
            const auto windowsUser = std::dynamic_pointer_cast<PVWindowsUser_Client>(user);
            if (!windowsUser)
                continue;
            const auto sid = windowsUser->windowsSID();
            const auto found = sid ? migrated.find(*sid) : migrated.end();
            const bool transferred = found != migrated.end();
            if (transferred)
                PVLogging::info("{} has already been transferred as {} ({})", windowsUser->name(),
                                found->second, *sid);
            addUser(windowsUser, transferred);
        }
    }
    updateAllUserConflicts();
    if (const auto container = root.get())
        Queue::main().sync([&] { container->evaluateSize(); });
}

void PVWindowsCustomizeTree_Client::addUser(const WindowsUser& user, bool isAlreadyTransferred) {
    std::lock_guard lock(m_treeLock);
    const auto container = users();
    if (!user || !container)
        return;
    const bool canTransfer = user->canTransfer();
    if (!canTransfer)
        someUserNeedsToLogin.set(true);
    const bool selected = canTransfer && !isAlreadyTransferred;

    // The picture is data for the view; the icon names it by the user.
    const Icon icon{user->accountPicture() ? "user.picture:" + user->name() : std::string("user")};
    auto userRow = Node::create(user->fullName(), Type::User, selected, icon, std::nullopt,
                                std::shared_ptr<PVUser_Client>(user));
    userRow->enabled.set(canTransfer);
    userRow->userEditable.set(canTransfer);
    const auto extra = user->displayExtraInfo();
    userRow->extraInfo.set(extra);
    userRow->extraInfoColor.set(user->extraInfoColor());
    userRow->displaysExtraInfo.set(extra && !extra->empty());
    observeUser(user, userRow);

    const auto components = componentsOf(user->components());
    for (const auto& component : components)
        addSubComponent(component, userRow, selected);

    if (showCustomPaths()) {
        auto custom = customFilesRow(selected);
        custom->selectWhenParentHasMixedState.set(true);
        custom->representedObject.set(std::shared_ptr<PVUser_Client>(user));
        userRow->addChild(custom, false);
        m_rows.with([&](Rows& rows) { rows.userCustomPaths.push_back(custom); });
    } else if (components.empty()) {
        Queue::main().sync([&] {
            userRow->size.set(0);
            userRow->sizeIsAvailable.set(true);
        });
    }
    if (!canTransfer)
        shutOffBelow(*userRow);
    container->addChild(userRow);
}

void PVWindowsCustomizeTree_Client::observeUser(const WindowsUser& user,
                                                const std::shared_ptr<Node>& userRow) {
    // Every change also moves the sum of the custom files outside the users, on the main queue.
    const auto changed = [this](std::string_view key, std::optional<bool> before = std::nullopt,
                                std::optional<bool> now = std::nullopt) {
        userChanged(key, before, now);
        Queue::main().async(weakly(this, [this] { updateSytemCustomPathsSize(); }));
    };
    std::vector<Observation> observations;
    observations.push_back(
        user->observe(PVUser::Property::LongNameForImport,
                      weakly(this, [changed] { changed("longNameForImport"); })));
    observations.push_back(
        user->observe(PVUser::Property::ShortNameForImport,
                      weakly(this, [changed] { changed("shortNameForImport"); })));
    auto lastOverwrite =
        std::make_shared<std::atomic<bool>>(user->shouldOverwriteConflictedShortName());
    observations.push_back(
        user->observe(PVUser::Property::ShouldOverwriteConflictedShortName,
                      weakly(this, [changed, lastOverwrite, weakUser = std::weak_ptr(user)] {
                          const auto alive = weakUser.lock();
                          if (!alive)
                              return;
                          const bool now = alive->shouldOverwriteConflictedShortName();
                          const bool before = lastOverwrite->exchange(now);
                          changed("shouldOverwriteConflictedShortName", before, now);
                      })));
    userRow->followExtraInfoOf(user);
    observations.push_back(userRow->userSelected.observe(
        weakly(this, [changed](const State&) { changed("userSelected"); })));
    m_userObservations[userRow.get()] = std::move(observations);
}

void PVWindowsCustomizeTree_Client::addSubComponent(const Component& component,
                                                    const std::shared_ptr<Node>& toNode,
                                                    bool select) {
    if (!component || !toNode)
        return;
    // A container stands for its children, and carries no component of its own.
    PVRepresentedObject object;
    if (!component->isContainer())
        object = component;
    auto row =
        Node::create(component->localizedDescription().value_or(component->name()), Type::Container,
                     select, imageOf(*component), component->size(), object);
    row->displaysExtraInfo.set(false);
    for (const auto& child : component->subcomponents())
        addSubComponent(child, row, select);
    toNode->addChild(row);
}

void PVWindowsCustomizeTree_Client::addDisk(const Component& disk,
                                            const std::shared_ptr<Node>& toNode) {
    if (!disk || !toNode)
        return;
    auto row = Node::create(disk->localizedDescription().value_or(disk->name()), Type::Container,
                            false, internalDiskIcon, disk->size(), disk);
    row->displaysExtraInfo.set(false);
    for (const auto& part : disk->subcomponents()) {
        auto partRow = Node::create(part->localizedDescription().value_or(part->name()),
                                    Type::Container, false, imageOf(*part), part->size(), part);
        partRow->displaysExtraInfo.set(false);
        row->addChild(partRow);
    }
    m_rows.with([&](Rows& rows) { rows.otherDisks.push_back(row); });
    toNode->addChild(row);
}

// The request

std::shared_ptr<PVMigrationRequest> PVWindowsCustomizeTree_Client::migrationRequest() const {
    auto request = std::dynamic_pointer_cast<PVWindowsMigrationRequest>(
        PVCustomizeTree_Client::migrationRequest());
    if (!request)
        return nullptr;
    request->type.set(PVRequestType::Windows);
    request->destinationPath.set("/");

    const Rows rows = m_rows.get();
    if (rows.users) {
        for (const auto& userRow : rows.users->childNodesCopy()) {
            const auto user = userOf(*userRow);
            if (!user || userRow->type.get() != Type::User || !isSelected(*userRow))
                continue;
            Array selected;
            recursivelyAddSelectedComponentsFromNode(*userRow, selected);
            addUserToTransfer(*user, *request, std::move(selected));
        }
    }
    if (rows.system) {
        for (const auto& row : rows.system->childNodesCopy()) {
            if (isSelected(*row))
                addSystemComponentToTransfer(*row, *request);
        }
    }
    for (const auto& disk : rows.otherDisks) {
        const auto diskComponent = componentOf(*disk);
        const std::string diskName = diskComponent ? diskComponent->name() : "";
        for (const auto& part : disk->childNodesCopy()) {
            if (isSelected(*part))
                addOtherDiskComponentToTransfer(*part, *request, diskName);
        }
    }
    request->copiesCustomFiles.set(rows.customPaths && isSelected(*rows.customPaths));
    // The base has set the two systems' long-term identifiers.
    return request;
}

void PVWindowsCustomizeTree_Client::addUserToTransfer(const PVWindowsUser_Client& user,
                                                      PVWindowsMigrationRequest& request,
                                                      Array selectedComponents) const {
    PVUserEntry extra;
    extra.oldLongName = user.fullName();
    extra.selectedComponents = std::move(selectedComponents);
    request.addUserToTransfer(user, std::nullopt, std::nullopt, std::move(extra));
}

void PVWindowsCustomizeTree_Client::recursivelyAddSelectedComponentsFromNode(const Node& node,
                                                                             Array& components) {
    for (const auto& component : selectedComponentsBelow(node))
        components.push_back(PVWindowsComponentEntry{component, std::nullopt}.toValue());
}

void PVWindowsCustomizeTree_Client::addSystemComponentToTransfer(
    const Node& row, PVWindowsMigrationRequest& request) const {
    std::vector<PVWindowsComponentEntry> entries = request.systemComponentDicts();
    if (const auto component = componentOf(row)) {
        entries.push_back({component, std::nullopt});
    } else {
        // A container of the system drive: its selected components, as under a user, or their
        // data would be left out without a word.
        for (const auto& below : selectedComponentsBelow(row))
            entries.push_back({below, std::nullopt});
    }
    request.setSystemComponentDicts(std::move(entries));
}

void PVWindowsCustomizeTree_Client::addOtherDiskComponentToTransfer(
    const Node& row, PVWindowsMigrationRequest& request, const std::string& diskName) const {
    const auto component = componentOf(row);
    if (!component)
        return;
    std::vector<PVWindowsComponentEntry> entries = request.otherDiskComponentDicts();
    entries.push_back({component, diskName});
    request.setOtherDiskComponentDicts(std::move(entries));
}

} // namespace portavo
