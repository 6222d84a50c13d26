// Opening the customization of a source and building its selection tree.

#include "assistant/PVAssistantText.h"
#include "assistant/customize/PVCustomizeTreeModel.h"
#include "assistant/customize/PVMigrationCustomizeViewController.h"
#include "platform/base/queues/Queue.h"
#include "platform/base/queues/Weakly.h"
#include "service/client/PVSystemScanner_Client.h"
#include "service/client/PVSystem_Client.h"
#include "service/client/systems/PVSystem_Client_DLDiskBased.h"
#include "service/client/tree/PVDralCustomizeTree_Client.h"
#include "service/client/tree/PVWindowsCustomizeTree_Client.h"
#include "utils/PVLogging.h"

#include <QLabel>

#include <cstdlib>

namespace portavo {
namespace {

/// The local volume that "PVOVERRIDEMIGRATIONTARGET" names, if it names one other than the
/// source: a disk cannot be migrated onto itself, and its users' conflicts cannot be worked out.
std::shared_ptr<PVSystem_Client> overriddenTarget(const PVSystem_Client& source) {
    const char* value = std::getenv("PVOVERRIDEMIGRATIONTARGET");
    if (!value || !*value)
        return nullptr;
    const Path wanted = Path(value).withoutTrailingSlash();
    const auto scanner = PVSystemScanner_Client::sharedScannerClient();
    // This computer's own volume is one of the local volumes too, though the scanner lists it
    // apart.
    auto systems = scanner->allSystems();
    if (auto here = scanner->currentSystemIfKnown())
        systems.push_back(std::move(here));
    for (const auto& system : systems) {
        if (!std::dynamic_pointer_cast<PVSystem_Client_DLDiskBased>(system))
            continue;
        if (const auto path = system->path(); path && path->withoutTrailingSlash() == wanted) {
            if (system.get() == &source) {
                PVLogging::info(
                    "TARGET PATH OVERRIDE: The system at {} is the source, ignoring override.",
                    wanted.string());
                return nullptr;
            }
            PVLogging::info("TARGET PATH OVERRIDE: Targetting system at {} rather than /",
                            wanted.string());
            return system;
        }
    }
    PVLogging::info("TARGET PATH OVERRIDE: Could not find system rooted at {}, ignoring override.",
                    wanted.string());
    return nullptr;
}

} // namespace

std::shared_ptr<PVSystem_Client> PVMigrationCustomizeViewController::destinationSystem() {
    return PVSystem_Client::currentSystem();
}

std::shared_ptr<PVCustomize_Client> PVMigrationCustomizeViewController::customizeClientForSystem(
    const std::shared_ptr<PVSystem_Client>& system) {
    if (!system)
        return nullptr;
    return PVCustomize_Client::create(
        PVSystemScanner_Client::sharedScannerClient()->mirrorFor(system));
}

std::vector<std::string> PVMigrationCustomizeViewController::treeKeysToObserve() {
    return {"freeSpace", "totalSize", "migratableState", "rebootRequired"};
}

void PVMigrationCustomizeViewController::setupForSystem(std::shared_ptr<PVSystem_Client> source,
                                                        std::function<void()> completion) {
    if (m_customizeClient)
        m_customizeClient->setDelegate({});
    m_customizeClient = customizeClientForSystem(source);
    if (m_customizeClient)
        m_customizeClient->setDelegate(weak_from_this());
    customizationIsReady.set(false);
    m_simpleModeResolveSeen = false;
    m_windowsUsersNeedLoginToTransfer = false;
    collectingPasswords.set(false);
    m_completionHandler = std::move(completion);
    m_sourceSystem = std::move(source);
    if (m_sourceNameLabel)
        m_sourceNameLabel->setText(qtext(m_sourceSystem ? m_sourceSystem->displayName() : ""));

    // The worker gets its own copies: Back may let the client go while the tree is built.
    const auto start = [weak = weak_from_this(), source = m_sourceSystem,
                        client = m_customizeClient] {
        Queue::global().async([weak, source, client] {
            if (const auto self = weak.lock())
                self->setup(source, client);
        });
    };
    m_sourceStateObservation.end();
    if (m_sourceSystem && m_sourceSystem->isNetworkSystem() &&
        m_sourceSystem->state() != PVSystemState::Mounted) {
        // A network source is customized once it is mounted.
        m_sourceStateObservation =
            m_sourceSystem->observeProperty("state", [weak = weak_from_this(), start] {
                Queue::main().async([weak, start] {
                    const auto self = weak.lock();
                    if (!self || !self->m_sourceStateObservation.isActive() ||
                        self->m_sourceSystem->state() != PVSystemState::Mounted)
                        return;
                    self->m_sourceStateObservation.end();
                    start();
                });
            });
        return;
    }
    start();
}

void PVMigrationCustomizeViewController::setup(const std::shared_ptr<PVSystem_Client>& source,
                                               const std::shared_ptr<PVCustomize_Client>& client) {
    const auto current = tree();
    if (source && (!current || current->sourceSystem() != source)) {
        teardownTree();
        PVLogging::info("Creating customization view for {}", source->displayName());
        {
            const std::scoped_lock lock(m_lock);
            if (source->systemType() == PVSystemType::Windows)
                setupWindowsSystem(source, client);
            else
                setupDralSystem(source, client);
            setupCommonSystem();
        }
        Queue::main().sync([&] {
            observeTree();
            updateAcceptActionAvailable();
        });
    }
    Queue::main().sync([&] { customizationIsReady.set(true); });
}

void PVMigrationCustomizeViewController::setupDralSystem(
    const std::shared_ptr<PVSystem_Client>& source,
    const std::shared_ptr<PVCustomize_Client>& client) {
    auto target = destinationSystem();
    PVCustomizeTree_Client::Users users;
    for (const auto& user : source->filteredUsers(PVSystem::migratableUsersFilter())) {
        if (auto mirror = std::dynamic_pointer_cast<PVUser_Client>(user))
            users.push_back(std::move(mirror));
    }
    const auto tree = PVDralCustomizeTree_Client::create();
    tree->setSourceSystem(source);
    // The override reaches only the tree: the conflict and disk-encryption steps look at this
    // computer.
    if (std::getenv("PVOVERRIDEMIGRATIONTARGET")) {
        if (auto overridden = overriddenTarget(*source))
            target = std::move(overridden);
    }
    tree->setTargetSystem(target);
    tree->setSizingBridge(client);
    determineSimpleModeForDral();
    tree->simpleModeTree.set(simpleMode.get());
    tree->generateTree();
    tree->addUsers(users);
    Queue::main().sync([&] {
        adoptTree(tree);
        if (simpleMode.get())
            quickItems.set({tree->applications(), tree->documentsAndData(), tree->settings()});
    });
    tree->beginAsynchronousSizing();
    if (client)
        client->sizeAllUsersForSystem(*client->customizeSystem(), true);
}

void PVMigrationCustomizeViewController::setupWindowsSystem(
    const std::shared_ptr<PVSystem_Client>& source,
    const std::shared_ptr<PVCustomize_Client>& client) {
    simpleMode.set(false);
    const auto tree = PVWindowsCustomizeTree_Client::create();
    tree->setSourceSystem(source);
    tree->setTargetSystem(destinationSystem());
    tree->setSizingBridge(client);
    tree->generateTree();
    // Every user of the PC: one who must log in there first is shown, off, with the reason.
    PVCustomizeTree_Client::Users users;
    for (const auto& user : source->allUsers()) {
        if (auto mirror = std::dynamic_pointer_cast<PVUser_Client>(user))
            users.push_back(std::move(mirror));
    }
    tree->addUsers(users);
    if (tree->someUserNeedsToLogin.get())
        m_windowsUsersNeedLoginToTransfer = true;
    Queue::main().sync([&] {
        adoptTree(tree);
        // A PC's tree shows everything it holds at once.
        if (m_outlineView)
            m_outlineView->expandAll();
    });
    tree->beginAsynchronousSizing();
}

void PVMigrationCustomizeViewController::setupCommonSystem() {
    bool found = false;
    if (const auto here =
            std::dynamic_pointer_cast<PVSystem_Client_DLDiskBased>(destinationSystem())) {
        const auto admins = here->filteredSecureTokenAdminUsers();
        found = admins && !admins->empty();
    }
    m_existingTokenAdmin = found;
    PVLogging::info("setupCommonSystem: foundAdminsWithST [{}]", found ? 1 : 0);
}

void PVMigrationCustomizeViewController::adoptTree(
    const std::shared_ptr<PVCustomizeTree_Client>& tree) {
    m_customizeTree.set(tree);
    if (m_outlineModel)
        m_outlineModel->setRoot(tree ? tree->root.get() : nullptr);
}

void PVMigrationCustomizeViewController::observeTree() {
    const auto tree = this->tree();
    m_treeObservations.clear();
    if (!tree)
        return;
    m_totalSize = tree->totalSize.get();
    m_netSpace = tree->freeSpace.get();
    const auto onMain = [this](auto function) {
        return weakly(this, [this, function](const auto&...) {
            Queue::main().async(weakly(this, [function] { function(); }));
        });
    };
    const bool windows = m_sourceSystem && m_sourceSystem->systemType() == PVSystemType::Windows;
    m_treeObservations.push_back(
        tree->totalSize.observe([this, windows, onMain](const auto& total) {
            onMain([this, total, windows] {
                m_totalSize = total;
                if (windows)
                    updateAcceptActionAvailable();
                treeSizesChanged();
            })();
        }));
    m_treeObservations.push_back(tree->freeSpace.observe([this, windows, onMain](const auto& free) {
        onMain([this, free, windows] {
            m_netSpace = free;
            if (windows)
                updateAcceptActionAvailable();
            treeSizesChanged();
        })();
    }));
    if (const auto dral = std::dynamic_pointer_cast<PVDralCustomizeTree_Client>(tree)) {
        m_treeObservations.push_back(dral->migratableStateChanged.observe(
            onMain([this] { updateAcceptActionAvailable(); })));
        m_treeObservations.push_back(
            dral->rebootRequiredChanged.observe(onMain([this] { updateAcceptActionAvailable(); })));
    }
    m_treeObservations.push_back(tree->root.observe(onMain([this] {
        if (const auto current = this->tree(); current && m_outlineModel)
            m_outlineModel->setRoot(current->root.get());
        observeRootSizing();
        updateAcceptActionAvailable();
        updateSpaceTexts();
    })));
    if (m_customizeClient) {
        m_treeObservations.push_back(m_customizeClient->pathingProgressMessage.observe(
            onMain([this] { updateSpaceTexts(); })));
    }
    observeRootSizing();
    updateSpaceTexts();
}

void PVMigrationCustomizeViewController::observeRootSizing() {
    m_rootSizingObservation.end();
    const auto tree = this->tree();
    const auto root = tree ? tree->root.get() : nullptr;
    if (!root)
        return;
    m_rootSizingObservation = root->selectedItemsStillSizing.observe(weakly(
        this, [this](bool) { Queue::main().async(weakly(this, [this] { updateSpaceTexts(); })); }));
}

void PVMigrationCustomizeViewController::treeSizesChanged() {
    updateSpaceTexts();
    // Sizes change the quick items' texts.
    Queue::main().async(weakly(this, [this] { recalculateQuickItemTableWidth(); }));
}

void PVMigrationCustomizeViewController::teardownTree() {
    if (!Queue::main().isCurrent()) {
        Queue::main().sync([this] { teardownTree(); });
        return;
    }
    if (!tree())
        return;
    m_treeObservations.clear();
    m_rootSizingObservation.end();
    m_netSpace.reset();
    m_totalSize.reset();
    quickItems.set({});
    adoptTree(nullptr);
}

} // namespace portavo
