#include "engine/request/PVMigrationRequest.h"
#include "paths/PVPathGrouping.h"
#include "platform/base/queues/Weakly.h"
#include "platform/base/text/Localization.h"
#include "service/client/PVSizingDelegate.h"
#include "service/client/PVSystem_Client.h"
#include "service/client/tree/PVDralCustomizeTree_Client.h"
#include "utils/PVLogging.h"

namespace portavo {

using Node = PVCustomizeTreeNode_Client;
using State = PVCustomizeTreeNodeState;

bool PVDralCustomizeTree_Client::migratableState() const {
    return !overallConflict.get() && freeSpace.get().value_or(0) >= 0;
}

void PVDralCustomizeTree_Client::beginAsynchronousSizing() {
    const auto bridge = sizingBridge();
    const auto source = sourceSystem();
    const auto target = targetSystem();
    if (!bridge || !source || !target)
        return;
    const PVSystemID from = source->primaryIdentifier();
    const PVSystemID to = target->primaryIdentifier();
    bridge->sizeForPathGroup(PVPathGrouping::All, from, to);
    // The daemon may answer none while a final size has already come as an event: none leaves
    // the row as it is.
    auto apply = [&](PVPathGrouping grouping, const std::shared_ptr<Node>& row, bool local) {
        if (!row)
            return;
        const auto size = bridge->sizeForPathGroup(grouping, from, to);
        if (!size)
            return;
        Queue::main().sync([&] { (local ? row->localNodeSize : row->size).set(size); });
    };
    apply(PVPathGrouping::Applications, applications(), true);
    apply(PVPathGrouping::OtherFiles, fsRoot(), false);
    apply(PVPathGrouping::Settings, machine(), false);
    apply(PVPathGrouping::Printers, printers(), false);
    apply(PVPathGrouping::ServerData, serverData(), false);
}

void PVDralCustomizeTree_Client::setSize(std::uint64_t size, std::uint64_t count,
                                         PVPathGrouping grouping, bool sizeIsFinal) {
    Queue::main().async(weakly(this, [this, size, count, grouping, sizeIsFinal] {
        std::shared_ptr<Node> row;
        bool local = false;
        switch (grouping) {
        case PVPathGrouping::Applications:
            row = applications();
            local = true;
            break;
        case PVPathGrouping::Settings:
            row = machine();
            break;
        case PVPathGrouping::Printers:
            row = printers();
            break;
        case PVPathGrouping::ServerData:
            row = serverData();
            break;
        case PVPathGrouping::OtherFiles:
            row = fsRoot();
            break;
        default:
            break;
        }
        if (row) {
            (local ? row->localNodeSize : row->size).set(size);
            row->sizeIsAvailable.set(sizeIsFinal);
        }
        const auto counts = m_counts.with([&](ItemCounts& counts) {
            if (count != 0) {
                switch (grouping) {
                case PVPathGrouping::All:
                    counts.noGroupFiles = count;
                    break;
                case PVPathGrouping::Applications:
                    counts.applicationFiles = count;
                    break;
                case PVPathGrouping::Settings:
                    counts.systemSettingsFiles = count;
                    break;
                case PVPathGrouping::Printers:
                    counts.printerFiles = count;
                    break;
                case PVPathGrouping::ServerData:
                    counts.serverFiles = count;
                    break;
                case PVPathGrouping::OtherFiles:
                    counts.otherFiles = count;
                    break;
                }
            }
            return counts;
        });
        const std::uint64_t sum = counts.applicationFiles + counts.otherFiles +
                                  counts.systemSettingsFiles + counts.printerFiles +
                                  counts.serverFiles + counts.noGroupFiles;
        if (sum != 0)
            filesProcessedCount.set(sum);
    }));
}

void PVDralCustomizeTree_Client::preliminarySizeForPathGroup(std::uint64_t size,
                                                             std::uint64_t count,
                                                             PVPathGrouping grouping) {
    setSize(size, count, grouping, false);
}

void PVDralCustomizeTree_Client::sizingCompletedForPathGroup(PVPathGrouping grouping,
                                                             std::uint64_t size) {
    setSize(size, 0, grouping, true);
}

void PVDralCustomizeTree_Client::preliminarySizeForUserWithUUID(
    std::uint64_t size, const std::optional<std::string>& uuid) {
    if (!uuid)
        return;
    if (const auto userRow = treeNodeWithUser(*uuid))
        Queue::main().sync([&] { userRow->size.set(size); });
}

void PVDralCustomizeTree_Client::sizingCompletedForUserWithUUID(
    const std::optional<std::string>& uuid, const std::optional<ExcludablePaths>& paths) {
    std::shared_ptr<PVUser> user;
    {
        std::lock_guard lock(m_treeLock);
        const auto source = sourceSystem();
        if (source && uuid)
            user = source->getUserWithUUID(*uuid);
    }
    const auto mirror = std::dynamic_pointer_cast<PVUser_Client>(user);
    if (!mirror) {
        PVLogging::error("Sizing completed for user not known by source system: {}",
                         uuid.value_or(""));
        return;
    }
    if (!updateUser(*mirror, *uuid, paths.value_or(ExcludablePaths{})))
        PVLogging::error("Sizing completed for user not in customize tree: {}", *uuid);
}

bool PVDralCustomizeTree_Client::updateUser(const PVUser_Client& user, std::string_view uuid,
                                            const ExcludablePaths& paths) {
    const auto userRow = treeNodeWithUser(uuid);
    if (!userRow)
        return false;
    spawnOffspring(paths, userRow, user);
    std::uint64_t total = 0;
    for (const auto& [key, bytes] : paths)
        total += bytes;
    Queue::main().sync([&] {
        userRow->size.set(total);
        userRow->sizeIsAvailable.set(true);
    });
    updateAllUserConflicts();
    return true;
}

void PVDralCustomizeTree_Client::updateAllUserConflicts() {
    Queue::main().async(weakly(this, [this] {
        const auto container = appropriateUserNode();
        const auto target = targetSystem();
        if (!container || !target)
            return;
        const auto rows = container->childNodesCopy();
        auto userOf = [](const Node& row) -> std::shared_ptr<PVUser_Client> {
            const auto object = row.representedObject.get();
            const auto* user = std::get_if<std::shared_ptr<PVUser_Client>>(&object);
            return user ? *user : nullptr;
        };
        std::vector<std::shared_ptr<PVUser>> migrating;
        for (const auto& userRow : rows) {
            if (userRow->type.get() == PVCustomizeTreeNodeType::User &&
                userRow->userSelected.get() != State::Off) {
                if (auto user = userOf(*userRow))
                    migrating.push_back(std::move(user));
            }
        }
        bool overall = false;
        for (const auto& userRow : rows) {
            const auto user = userOf(*userRow);
            if (userRow->type.get() != PVCustomizeTreeNodeType::User || !user)
                continue;
            user->updateConflictStateForSystem(*target, migrating);
            std::uint64_t state = user->userConflictState();
            if (user->shouldOverwriteConflictedShortName())
                state &= ~PVUserConflictStateFlags::shortIsTargetShort;
            if (state != 0 && userRow->userSelected.get() != State::Off)
                overall = true;
            if (user->needsAttention())
                container->needsAttention.set(true);
        }
        overallConflict.set(overall);
        stateDescription.set(overall ? std::optional(localized("SOME_USER_HAS_CONFLICT"))
                                     : std::nullopt);
    }));
}

} // namespace portavo
