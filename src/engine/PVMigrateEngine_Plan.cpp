// Which steps and elements a request needs, and which user ids its users get.

#include "engine/PVMigrateEngine.h"

#include "accounts/PVDralUser_Daemon.h"
#include "accounts/PVUIDGIDTranslator.h"
#include "copy/PVSandboxTools.h"
#include "engine/PVMigrationEngineStep.h"
#include "engine/PVMigrationStepFactory.h"
#include "engine/elements/PVCommitDeferredSandboxElement.h"
#include "engine/elements/PVMigrationKernelManagementUtilityElement.h"
#include "engine/elements/PVMigrationShoveElement.h"
#include "engine/elements/PVMigrationStepElement.h"
#include "engine/elements/PVMigrationUpdateDriverCacheElement.h"
#include "engine/request/PVMigrationRequest.h"
#include "platform/base/Exception.h"
#include "sources/PVSystem_Daemon.h"
#include "utils/PVLogging.h"

#include <algorithm>
#include <tuple>

namespace portavo {

namespace {

bool isWindows(const PVMigrationRequest& request) {
    return request.type.get() == PVRequestType::Windows;
}

std::shared_ptr<PVUser> userOn(const std::shared_ptr<PVSystem_Daemon>& system,
                               std::string_view shortName) {
    return system ? system->getUser(shortName) : nullptr;
}

/// Root's home and record count among the computer's settings.
void addRootUser(PVMigrationRequest& request) {
    const auto root = userOn(request.sourceSystem.get(), "root");
    if (!root)
        return;
    root->setAllowOverwriteOfConflictedShortName(true);
    root->setShouldOverwriteConflictedShortName(true);
    request.addUserToTransfer(*root, std::nullopt, "root");
}

void resolveUsers(PVMigrationRequest& request) {
    for (const PVSharedUserEntry& shared : request.usersToTransfer()) {
        const PVUserEntry entry = shared->get();
        const auto user = userOn(request.sourceSystem.get(), entry.oldShortName);
        if (!user) {
            PVLogging::error("User {} does not exist on the source system", entry.oldShortName);
            continue;
        }
        if (auto* owner = dynamic_cast<PVDralUser_Daemon*>(user.get());
            owner && entry.excludedPaths)
            owner->addUserExcludedPaths(*entry.excludedPaths);
        shared->with([&](PVUserEntry& fields) { fields.resolveTo(user); });
    }
}

std::vector<std::string> namesToOverwrite(const std::vector<PVUserEntry>& entries) {
    std::vector<std::string> names;
    for (const PVUserEntry& entry : entries) {
        if (entry.replacePrevious)
            names.push_back(entry.oldShortName);
    }
    for (const PVUserEntry& entry : entries) {
        if (entry.replacePrevious && entry.nonConflictingShortName)
            names.push_back(*entry.nonConflictingShortName);
    }
    return names;
}

/// Answers the names whose uids were freed.
std::set<std::string> freeUIDsOf(const std::vector<std::string>& names,
                                 PVMigrationRequest& request) {
    std::set<std::string> freed;
    for (const std::string& name : names) {
        const auto account = userOn(request.targetSystem.get(), name);
        if (!account || account->uid() < PVUser::lowestMigratableUid)
            continue;
        request.uidgidTranslator()->deletedUIDFromSystem(account->uid());
        freed.insert(name);
        PVLogging::info("Freeing up UID {} due to impending deletion.", account->uid());
    }
    return freed;
}

/// Those come first whose files cannot be given another owner: encrypted and redirected homes.
PVSystem::Users usersInOrderOfClaim(const PVMigrationRequest& request) {
    PVSystem::Users users;
    for (const PVUserEntry& entry : request.userEntries()) {
        auto user = userOn(request.sourceSystem.get(), entry.oldShortName);
        if (!user) {
            throw Exception("InvalidArgumentException",
                            fmt::format("The source has no user {}", entry.oldShortName));
        }
        users.push_back(std::move(user));
    }
    std::ranges::stable_sort(users, {}, [](const auto& user) {
        return std::tuple(!user->cryptwell(), !user->homeDirIsRedirected(), user->uid());
    });
    return users;
}

} // namespace

const std::vector<std::string>& PVMigrateEngine::sortOrder() {
    static const auto& order = *new std::vector<std::string>{
        "PVMigrateUserAccountsStep", "PVAttemptPeerToPeerStep", "PVMigrateUserDataStep",
        "PVMigrateGroups",           "PVMigrateFiles",          "PVMigrateSystemInfo",
        "PVMigrateAutoLoginUserStep"};
    return order;
}

void PVMigrateEngine::generateEngineSteps(Request& request) {
    m_steps.set({});
    m_plannedKinds.clear();

    if (request.state.get() != PVRequestState::PostReboot) {
        generateStandardSteps(request);
    } else if (!isWindows(request)) {
        generateMachineSettingsStep(request);
        if (request.shouldMigrateGuest.get())
            addStep(PVStepKind::GuestAccount);
    }

    Steps steps = engineSteps();
    std::ranges::stable_sort(
        steps, [](const auto& left, const auto& right) { return left->compare(*right) < 0; });
    m_steps.set(std::move(steps));

    // This one goes last of all, whatever its class.
    if (m_plannedKinds.contains(PVStepKind::UserAccounts) &&
        !m_plannedKinds.contains(PVStepKind::SystemInfo))
        addStep(PVStepKind::SystemSettingsOnly);
}

void PVMigrateEngine::generateStandardSteps(Request& request) {
    const PVRequestType type = request.type.get();
    const bool isUpgrade = isUpgradeOrSoftwareUpdate(type);

    if (isUpgrade || type == PVRequestType::Traditional) {
        generateAutoLoginUserStep();
        generateAppsFileStep(request);
    }
    if (isUpgrade || isTraditionalOrWindows(type)) {
        generateUsersStep(request);
        generateMachineSettingsStep(request);
    }
    if (!isUpgrade && request.state.get() == PVRequestState::Standard && !m_stagesAgain)
        generatePeerToPeerStep();
    if (isWindows(request) && copiesCustomFiles(request))
        generateEnterpriseMigrateFilesStep();
}

void PVMigrateEngine::generateAutoLoginUserStep() {
    addStep(PVStepKind::AutoLoginUser);
}

void PVMigrateEngine::generateAppsFileStep(const Request& request) {
    if (!request.fileGroupingPaths().empty())
        addStep(PVStepKind::Files);
}

void PVMigrateEngine::generatePeerToPeerStep() {
    addStep(PVStepKind::PeerToPeer);
}

void PVMigrateEngine::generateEnterpriseMigrateFilesStep() {
    addStep(PVStepKind::WindowsFiles);
}

void PVMigrateEngine::generateUsersStep(Request& request) {
    if (request.usersToTransfer().empty() && !request.copiesUsers.get() &&
        !request.copiesMachineSettings.get())
        return;

    if (isWindows(request)) {
        resolveWindowsUsers(request);
        addStep(PVStepKind::WindowsUserAccounts);
        addStep(PVStepKind::WindowsUserComponents);
        addStep(PVStepKind::WindowsImportUserData);
        return;
    }
    if (request.copiesMachineSettings.get())
        addRootUser(request);
    resolveUsers(request);
    addStep(PVStepKind::UserAccounts);
    addStep(PVStepKind::UserData);
    addStep(PVStepKind::Groups);
}

void PVMigrateEngine::generateMachineSettingsStep(const Request& request) {
    if (isWindows(request)) {
        addStep(PVStepKind::WindowsSystemComponents);
        addStep(PVStepKind::WindowsOtherComponents);
    } else if (request.copiesMachineSettings.get() || request.copiesNetworkSettings.get() ||
               request.copiesTimeZoneSettings.get() || request.copiesApplicationSettings()) {
        addStep(PVStepKind::SystemInfo);
    }
}

void PVMigrateEngine::addStep(PVStepKind kind) {
    m_plannedKinds.insert(kind);
    if (auto step = PVMigrationStepFactory::shared()->makeStep(kind, shared_from_this()))
        m_steps.with([&](Steps& steps) { steps.push_back(std::move(step)); });
}

void PVMigrateEngine::generateEngineElements(Request& request) {
    const bool isUpgrade = isUpgradeOrSoftwareUpdate(request.type.get());
    const auto engine = weak_from_this();
    m_elements.set({});
    const auto addPhase = [&](PVStepPhase phase) {
        addElement(std::make_shared<PVMigrationStepElement>(engine, engineSteps(), phase));
    };

    addPhase(PVStepPhase::PreProcess);
    addPhase(PVStepPhase::Process);
    addPhase(PVStepPhase::PreShove);
    if (!isUpgrade) {
        request.sandboxPath.set(PVSandboxTools::sandboxPath());
    } else if (request.state.get() != PVRequestState::PostReboot) {
        auto shove = std::make_shared<PVMigrationShoveElement>(engine);
        shove->delegate.set(engine);
        addElement(std::move(shove));
    }
    addPhase(PVStepPhase::PostProcess);

    if (isUpgrade)
        PVLogging::verbose("The kernel-extension cache is not rebuilt for an upgrade.");
    else
        addElement(std::make_shared<PVMigrationUpdateDriverCacheElement>(engine));
    addElement(std::make_shared<PVMigrationKernelManagementUtilityElement>(engine));
    addElement(std::make_shared<PVCommitDeferredSandboxElement>(engine));
}

void PVMigrateEngine::addElement(std::shared_ptr<PVMigrationEngineElement> element) {
    m_elements.with([&](Elements& elements) { elements.push_back(std::move(element)); });
}

void PVMigrateEngine::predetermineTranslatedUIDs(Request& request) {
    if (request.predeterminedUIDs.get())
        return;

    PVUIDGIDTranslator& translator = *request.uidgidTranslator();
    const std::vector<std::string> names = namesToOverwrite(request.userEntries());
    translator.setOverwriteUsernames(names);
    const std::set<std::string> freed = freeUIDsOf(names, request);

    // Whoever replaces an account gets its uid before anyone else is placed.
    PVSystem::Users users = usersInOrderOfClaim(request);
    const auto replacesAccount = [&](const auto& user) {
        return freed.contains(user->shortNameForImport());
    };
    std::ranges::stable_partition(users, replacesAccount);
    for (const auto& user : users) {
        if (replacesAccount(user))
            PVLogging::info("Reassigning freed UID {} to incoming matched account.", user->uid());
        translator.translatedUID(user->uid(), user->gid(), PVUIDTranslationType::UserAccount);
    }
    request.predeterminedUIDs.set(true);
}

PVSizeAndCount PVMigrateEngine::finalSizeAndCountForMigrationRequest() {
    using enum PVStepKind;
    const auto request = migrationRequest();
    const auto kinds =
        request && isWindows(*request)
            ? std::array{WindowsUserComponents, WindowsSystemComponents, WindowsOtherComponents}
            : std::array{UserData, SystemInfo, Files};

    PVSizeAndCount total;
    for (const PVStepKind kind : kinds)
        total += PVMigrationStepFactory::shared()->finalSizeAndCount(kind, *this);
    return total;
}

} // namespace portavo
