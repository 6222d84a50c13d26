#include "engine/request/PVMigrationRequest.h"

#include "accounts/PVDralUser_Daemon.h"
#include "platform/base/text/Text.h"
#include "sources/PVSystem_Daemon.h"

#include <algorithm>

namespace portavo {
namespace {

bool isAutoLoginUser(const PVUser* user) {
    const auto* account = dynamic_cast<const PVDralUser_Daemon*>(user);
    return account && account->isAutoLoginUser();
}

} // namespace

void PVMigrationRequest::setUsersToTransfer(std::vector<PVSharedUserEntry> entries) {
    m_usersToTransfer.set(std::move(entries));
    saveIfWanted();
}

std::vector<PVUserEntry> PVMigrationRequest::userEntries() const {
    std::vector<PVUserEntry> copies;
    for (const PVSharedUserEntry& entry : usersToTransfer())
        copies.push_back(entry->get());
    return copies;
}

void PVMigrationRequest::addUserToTransfer(const PVUser& user,
                                           std::optional<std::vector<std::string>> excludedPaths,
                                           std::optional<std::string> overwriteTargetName,
                                           PVUserEntry additionalKeyValues) {
    PVUserEntry entry = std::move(additionalKeyValues);
    entry.oldShortName = user.name();
    entry.newShortName = user.shortNameForImport();
    entry.replacePrevious = user.shouldOverwriteConflictedShortName();
    entry.preserveExisting = user.shouldPreserveConflictedHomeDirectory();
    if (std::string longName = user.longNameForImport(); !longName.empty())
        entry.newLongName = std::move(longName);
    if (excludedPaths)
        entry.excludedPaths = std::move(excludedPaths);
    if (overwriteTargetName)
        entry.nonConflictingShortName = std::move(overwriteTargetName);
    if (auto password = user.clearPassword())
        entry.clearPassword = std::move(password);
    if (user.shouldPromoteToAdmin())
        entry.shouldPromoteToAdmin = true;

    removeUserToTransferWithOldShortName(entry.oldShortName);
    if (isAutoLoginUser(&user))
        autoLoginUser.set(entry.newShortName);
    m_usersToTransfer.with([&](auto& entries) { entries.push_back(makeShared(std::move(entry))); });
}

void PVMigrationRequest::removeUserToTransferWithOldShortName(std::string_view name) {
    m_usersToTransfer.with([&](std::vector<PVSharedUserEntry>& entries) {
        auto found = std::ranges::find_if(entries, [&](const PVSharedUserEntry& entry) {
            return text::equalsIgnoringCase(entry->get().oldShortName, name);
        });
        if (found != entries.end())
            entries.erase(found);
    });
}

void PVMigrationRequest::updateAutoLoginUser() {
    const auto source = sourceSystem.get();
    if (!source)
        return;
    for (const PVUserEntry& entry : userEntries()) {
        if (isAutoLoginUser(source->getUser(entry.oldShortName).get())) {
            autoLoginUser.set(entry.newShortName);
            return;
        }
    }
}

std::vector<std::shared_ptr<PVUser>>
PVMigrationRequest::usersToReplaceOnDestinationSystem(PVSystem& system) const {
    std::vector<std::shared_ptr<PVUser>> replaced;
    for (const PVUserEntry& entry : userEntries()) {
        auto user = entry.replacePrevious ? system.getUser(entry.nameToReplace()) : nullptr;
        if (!user)
            continue;
        user->setAllowOverwriteOfConflictedShortName(true);
        user->setShouldPreserveConflictedHomeDirectory(entry.preserveExisting);
        replaced.push_back(std::move(user));
    }
    return replaced;
}

} // namespace portavo
