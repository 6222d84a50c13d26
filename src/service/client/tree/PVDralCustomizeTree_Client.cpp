#include "service/client/tree/PVDralCustomizeTree_Client.h"

#include "accounts/PVDralUser_Daemon.h"
#include "platform/base/queues/Weakly.h"
#include "platform/base/text/Localization.h"
#include "platform/files/Files.h"
#include "platform/system/DeviceManagement.h"
#include "platform/system/Installation.h"
#include "platform/system/StandardFolders.h"
#include "service/client/PVDralUser_Client.h"
#include "service/client/PVSystem_Client.h"
#include "sources/PVSystemTypes.h"
#include "utils/PVLogging.h"

#include <algorithm>

namespace portavo {
namespace {

using Node = PVCustomizeTreeNode_Client;
using Type = PVCustomizeTreeNodeType;

// The kinds of items that a source offers.
constexpr std::uint64_t usersAndDocuments = 0x2;
constexpr std::uint64_t applicationItems = 0x4;
constexpr std::uint64_t settingItems = 0x8;
constexpr std::uint64_t serverItems = 0x20;
constexpr std::uint64_t otherFileItems = 0x40;

/// The network settings are not sized.
constexpr std::uint64_t networkSettingsSize = 23460;

std::shared_ptr<Node> row(std::string_view key, Type type, std::string icon) {
    return Node::create(std::string(key), type, true, Icon{std::move(icon)}, std::nullopt);
}

void turnOff(Node& node) {
    node.userEditable.set(false);
    node.userSelected.set(PVCustomizeTreeNodeState::Off);
}

std::weak_ordering byType(const Node& first, const Node& second) {
    return first.type.get() <=> second.type.get();
}

} // namespace

std::shared_ptr<PVDralCustomizeTree_Client> PVDralCustomizeTree_Client::create() {
    return std::shared_ptr<PVDralCustomizeTree_Client>(new PVDralCustomizeTree_Client);
}

PVDralCustomizeTree_Client::~PVDralCustomizeTree_Client() {
    // No lock: the last reference may go on the main queue, which must never wait for it, and
    // whoever calls into the tree holds a reference, so nobody else is inside it now.
    (void)m_rootSizeObservation.exchange({});
    m_stateObservations.set({});
    m_userObservations.clear();
    (void)stopObservingTotalSize();
}

std::uint64_t PVDralCustomizeTree_Client::migratableItems() const {
    const auto source = sourceSystem();
    return source ? source->migratableItemsSupported() : 0;
}

std::shared_ptr<PVCustomizeTreeNode_Client>
PVDralCustomizeTree_Client::appropriateUserNode() const {
    return simpleModeTree.get() ? documentsAndData() : root.get();
}

void PVDralCustomizeTree_Client::generateTree() {
    PVCustomizeTree_Client::generateTree();

    // Asked once: the question goes to the daemon, which cannot answer for a source that has
    // gone. Without an answer nothing may be edited and there is no server row.
    std::optional<bool> isClient;
    if (const auto source = sourceSystem()) {
        const auto serverType = source->migrationServerType();
        if (serverType != PVMigrationServerType::NotEvaluated)
            isClient = serverType == PVMigrationServerType::Client;
    }
    m_isClientInstall.set(isClient);
    const bool canEdit = editable();
    const std::uint64_t items = migratableItems();

    auto newRoot = row("__root", Type::Container, "everyone");
    Queue::main().sync([&] { root.set(newRoot); });

    Rows rows;
    if (simpleModeTree.get()) {
        rows.documentsAndData =
            row("USER_CHOICE_MIGRATE_DOCUMENTS_DATA", Type::EditableDataGroup, "everyone");
        rows.documentsAndData->userEditable.set(canEdit);
        rows.documentsAndData->displaysExtraInfo.set(false);
        if (!(items & usersAndDocuments))
            turnOff(*rows.documentsAndData);
        newRoot->addChild(rows.documentsAndData);
    }

    rows.applications = row("USER_CHOICE_MIGRATE_APPS", Type::Applications, "folder.applications");
    rows.applications->accountForLocalNodeSize.set(true);
    rows.applications->allowMixedStateWhenAllChildrenSelected.set(true);
    rows.applications->userEditable.set(canEdit);
    rows.applications->displaysExtraInfo.set(false);
    if (!(items & applicationItems))
        turnOff(*rows.applications);
    newRoot->addChild(rows.applications);

    rows.library = row("USER_CHOICE_MIGRATE_LIBRARY", Type::Container, "folder.library");
    rows.library->userEditable.set(canEdit);

    if (isClient == false) {
        rows.serverData = row("USER_CHOICE_MIGRATE_SERVER", Type::SettingsItem, "network");
        rows.serverData->userEditable.set(false);
        if (!(items & serverItems))
            turnOff(*rows.serverData);
        newRoot->addChild(rows.serverData);
    }

    rows.settings = row("USER_CHOICE_MIGRATE_SETTINGS", Type::SettingsItem, "settings");
    rows.settings->userEditable.set(canEdit);
    rows.settings->displaysExtraInfo.set(false);
    rows.settings->sizeIsAvailable.set(true);
    rows.machine = row("USER_CHOICE_MIGRATE_MACHINE", Type::SettingsItem, "advanced");
    rows.network = row("USER_CHOICE_MIGRATE_NETWORK", Type::SettingsItem, "network");
    const bool hasPrintersIcon = files::exists(installation::resource("icons/PrintersIcon.icns"));
    rows.printers = Node::create(
        "USER_CHOICE_MIGRATE_PRINTERS", Type::SettingsItem, true,
        hasPrintersIcon ? std::optional(Icon{"PrintersIcon"}) : std::nullopt, std::nullopt);
    for (const auto& setting : {rows.machine, rows.network, rows.printers}) {
        setting->userEditable.set(canEdit);
        setting->displaysExtraInfo.set(false);
    }

    const bool managed = DeviceManagement::shared()->isEnrolled();
    PVLogging::info("Enrolled in MDM [{}]", managed ? 1 : 0);
    for (const auto& setting : {rows.settings, rows.machine, rows.network, rows.printers}) {
        if (managed || !(items & settingItems))
            turnOff(*setting);
        if (managed) {
            setting->nameTextColor.set(PVTreeColors::disabledControlText);
            setting->overrideSizeTextColor.set(PVTreeColors::disabledControlText);
        }
    }
    if (managed) {
        rows.settings->displaysExtraInfo.set(true);
        rows.settings->extraInfo.set(localized("USER_CHOICE_IS_MANAGED"));
    }
    rows.settings->addChild(rows.machine);
    rows.settings->addChild(rows.printers);
    rows.settings->addChild(rows.network);
    newRoot->addChild(rows.settings);

    rows.fsRoot =
        row("USER_CHOICE_MIGRATE_FILES_N_FOLDERS", Type::FileSystemRoot, "documents.multiple");
    rows.fsRoot->userEditable.set(canEdit);
    rows.fsRoot->displaysExtraInfo.set(false);
    if (!(items & otherFileItems))
        turnOff(*rows.fsRoot);
    (rows.documentsAndData ? rows.documentsAndData : newRoot)->addChild(rows.fsRoot);

    rows.network->size.set(networkSettingsSize);
    rows.network->sizeIsAvailable.set(true);
    m_rows.set(rows);

    (void)m_rootSizeObservation.exchange(newRoot->size.observeNow(
        weakly(this, [this](const std::optional<std::uint64_t>& size) { totalSize.set(size); })));
    std::vector<Observation> derived;
    derived.push_back(overallConflict.observe(
        weakly(this, [this](const bool&) { migratableStateChanged.announce(); })));
    derived.push_back(freeSpace.observe(weakly(
        this, [this](const std::optional<std::int64_t>&) { migratableStateChanged.announce(); })));
    derived.push_back(rows.settings->userSelected.observe(weakly(
        this, [this](const PVCustomizeTreeNodeState&) { rebootRequiredChanged.announce(); })));
    m_stateObservations.set(std::move(derived));
}

void PVDralCustomizeTree_Client::tearDown() {
    std::lock_guard lock(m_treeLock);
    if (const auto container = appropriateUserNode()) {
        for (const auto& child : container->childNodesCopy()) {
            child->stopFollowingUser();
            m_userObservations.erase(child.get());
        }
    }
    m_userObservations.clear();
    (void)m_rootSizeObservation.exchange({});
    m_stateObservations.set({});
    if (!stopObservingTotalSize())
        PVLogging::info("Tearing down a tree that did not observe its total size");
    if (const auto oldRoot = root.get())
        oldRoot->removeAllChildren();
    m_rows.set({});
}

std::shared_ptr<PVCustomizeTreeNode_Client>
PVDralCustomizeTree_Client::addUser(const std::shared_ptr<PVUser_Client>& user) {
    std::lock_guard lock(m_treeLock);
    const auto picture = user->accountPicture();
    // The picture is data for the view; the icon names it by the user.
    Icon icon{picture ? "user.picture:" + user->name() : std::string("user")};
    const bool selectable = (user->cryptwell() && disableCryptwellUsersMigration.get())
                                ? false
                                : (migratableItems() & usersAndDocuments) != 0;
    auto userRow =
        Node::create(user->displayName(), Type::User, selectable, icon, std::nullopt, user);
    if (const auto dral = std::dynamic_pointer_cast<PVDralUser_Client>(user))
        dral->setExtraInfoIncludeCryptwellWarning(disableCryptwellUsersMigration.get());
    const auto extra = user->displayExtraInfo();
    userRow->extraInfo.set(extra);
    userRow->extraInfoColor.set(user->extraInfoColor());
    userRow->displaysExtraInfo.set(extra && !extra->empty());

    observeUser(user, userRow);
    userRow->userEditable.set(selectable && editable());
    userRow->canSelectOnlyParent.set(!user->cryptwell() && user->homeDirToBeCopiedByMigration());
    userRow->selectionDisabled.set(!selectable);

    if (simpleModeTree.get()) {
        const auto container = documentsAndData();
        container->addChild(userRow, true);
        container->sortChildernUsingComparator(byType);
    } else if (const auto container = root.get()) {
        container->addChild(userRow);
        container->sortChildernUsingComparator(byType);
    }
    return userRow;
}

void PVDralCustomizeTree_Client::observeUser(const std::shared_ptr<PVUser_Client>& user,
                                             const std::shared_ptr<Node>& userRow) {
    std::vector<Observation> observations;
    observations.push_back(user->observe(PVUser::Property::LongNameForImport, weakly(this, [this] {
                                             userChanged("longNameForImport");
                                         })));
    observations.push_back(user->observe(PVUser::Property::ShortNameForImport, weakly(this, [this] {
                                             userChanged("shortNameForImport");
                                         })));
    auto lastOverwrite =
        std::make_shared<std::atomic<bool>>(user->shouldOverwriteConflictedShortName());
    observations.push_back(
        user->observe(PVUser::Property::ShouldOverwriteConflictedShortName,
                      weakly(this, [this, lastOverwrite, weakUser = std::weak_ptr(user)] {
                          const auto alive = weakUser.lock();
                          if (!alive)
                              return;
                          const bool now = alive->shouldOverwriteConflictedShortName();
                          const bool before = lastOverwrite->exchange(now);
                          userChanged("shouldOverwriteConflictedShortName", before, now);
                      })));
    userRow->followExtraInfoOf(user);
    observations.push_back(userRow->userSelected.observe(
        weakly(this, [this](const PVCustomizeTreeNodeState&) { userChanged("userSelected"); })));
    m_userObservations[userRow.get()] = std::move(observations);
}

void PVDralCustomizeTree_Client::addUsers(const Users& users) {
    {
        std::lock_guard lock(m_treeLock);
        for (const auto& user : users)
            addUser(user);
    }
    updateAllUserConflicts();
}

std::shared_ptr<PVCustomizeTreeNode_Client>
PVDralCustomizeTree_Client::treeNodeWithUser(std::string_view uuid) const {
    const auto container = appropriateUserNode();
    if (!container)
        return nullptr;
    for (const auto& child : container->childNodesCopy()) {
        if (child->type.get() != Type::User)
            continue;
        const auto object = child->representedObject.get();
        const auto* user = std::get_if<std::shared_ptr<PVUser_Client>>(&object);
        if (user && *user && (*user)->UUID() == uuid)
            return child;
    }
    return nullptr;
}

void PVDralCustomizeTree_Client::spawnOffspring(const ExcludablePaths& paths,
                                                const std::shared_ptr<Node>& userRow,
                                                const PVUser_Client& /*user*/) {
    if (!userRow->isLeaf())
        return;
    std::vector<std::string> keys;
    for (const auto& [key, bytes] : paths) {
        if (key != "Library/" && key != ".Trash/" && key != PV_REST_OF_DATA)
            keys.push_back(key);
    }
    // The map's order is the plain one; the three special keys take their places.
    if (paths.contains("Library/"))
        keys.insert(keys.begin(), "Library/");
    if (paths.contains(".Trash/"))
        keys.push_back(".Trash/");
    if (paths.contains(PV_REST_OF_DATA))
        keys.push_back(PV_REST_OF_DATA);

    const bool canEdit = editable();
    for (const auto& key : keys) {
        const bool isLibrary = key == "Library/";
        const std::uint64_t bytes = paths.at(key);
        if (key == ".Trash/" && bytes == 0)
            continue;
        const std::string folder = key.ends_with('/') ? key.substr(0, key.size() - 1) : key;
        std::shared_ptr<Node> child = userRow->childWithRepresentedObject(key);
        if (!child) {
            std::string title = standardFolders::displayName(folder);
            if (title == folder) {
                title = StringTable::shared().text(folder.empty() ? ".__REST_OF_DATA__" : folder);
                if (title.empty())
                    title = folder;
            }
            child = Node::create(title, Type::HomeSubFolder,
                                 userRow->userSelected.get() != PVCustomizeTreeNodeState::Off,
                                 getImageForUserOffSpring(folder), bytes, key);
            child->displaysExtraInfo.set(false);
            std::lock_guard lock(m_treeLock);
            userRow->addChild(child, false);
        }
        child->userEditable.set(!isLibrary && canEdit);
        child->selectWhenParentHasMixedState.set(isLibrary);
        child->sizeIsAvailable.set(true);
    }
}

Icon PVDralCustomizeTree_Client::getImageForUserOffSpring(std::string_view folderName) {
    static const std::map<std::string_view, std::string_view> icons{
        {"Desktop", "folder.desktop"},     {"Documents", "folder.documents"},
        {"Downloads", "folder.downloads"}, {"Library", "folder.library"},
        {"Movies", "folder.movies"},       {"Music", "folder.music"},
        {"Pictures", "folder.pictures"},   {"Public", "folder.public"},
        {"Sites", "folder.sites"},         {"System", "folder.system"},
        {".Trash", "trash.full"},
    };
    const auto found = icons.find(folderName);
    return Icon{std::string(found == icons.end() ? "folder.documents" : found->second)};
}

} // namespace portavo
