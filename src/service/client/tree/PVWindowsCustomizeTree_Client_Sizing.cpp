// The sizes of a PC's tree: its components', as the PC reports them or as they are asked one by
// one, and those of the four kinds of custom path.

#include "platform/base/queues/Weakly.h"
#include "service/client/PVSizingDelegate.h"
#include "service/client/PVSystem_Client.h"
#include "service/client/PVWindowsUser_Client.h"
#include "service/client/tree/PVWindowsCustomizeTree_Client.h"
#include "utils/PVLogging.h"
#include "windows/PVWindowsComponent.h"

namespace portavo {
namespace {

using Node = PVCustomizeTreeNode_Client;
using State = PVCustomizeTreeNodeState;
using Type = PVCustomizeTreeNodeType;
using SizeType = PVWindowsCustomPathSizeType;

std::shared_ptr<PVWindowsComponent> componentOf(const Node& row) {
    const auto object = row.representedObject.get();
    const auto* found = std::get_if<std::shared_ptr<PVWindowsComponent>>(&object);
    return found ? *found : nullptr;
}

std::optional<std::string> sidOf(const Node& row) {
    const auto object = row.representedObject.get();
    const auto* found = std::get_if<std::shared_ptr<PVUser_Client>>(&object);
    const auto user = found ? std::dynamic_pointer_cast<PVWindowsUser_Client>(*found) : nullptr;
    return user ? user->windowsSID() : std::nullopt;
}

} // namespace

void PVWindowsCustomizeTree_Client::beginAsynchronousSizing() {
    const auto bridge = sizingBridge();
    const auto source = sourceSystem();
    const auto target = targetSystem();
    if (!bridge || !source || !target)
        return;
    const PVSystemID from = source->primaryIdentifier();
    const PVSystemID to = target->primaryIdentifier();
    // Whether or not custom files are shown: the daemon knows, and answers nothing when there
    // are none.
    bridge->beginSizeCalculationForCustomPathType(SizeType::SystemToSystem, std::nullopt, from, to);
    bridge->beginSizeCalculationForCustomPathType(SizeType::SystemToUser, std::nullopt, from, to);
    if (const auto container = users()) {
        for (const auto& userRow : container->childNodesCopy()) {
            if (userRow->type.get() != Type::User)
                continue;
            const auto sid = sidOf(*userRow);
            bridge->beginSizeCalculationForCustomPathType(SizeType::UserToUser, sid, from, to);
            bridge->beginSizeCalculationForCustomPathType(SizeType::UserToSystem, sid, from, to);
        }
    }
    // The PC may take long over each deferred component, and the view is ready before.
    m_deferredSizing.async(weakly(this, [this] { sizeDeferredComponents(); }));
}

// Custom paths

void PVWindowsCustomizeTree_Client::preliminarySizeForCustomPaths(
    std::uint64_t size, PVWindowsCustomPathSizeType type,
    const std::optional<std::string>& userSID) {
    Queue::main().async(weakly(
        this, [this, size, type, userSID] { storeCustomPathSize(size, type, userSID, false); }));
}

void PVWindowsCustomizeTree_Client::sizingCompletedForCustomPathType(
    PVWindowsCustomPathSizeType type, const std::optional<std::string>& userSID,
    std::uint64_t size) {
    Queue::main().async(weakly(
        this, [this, size, type, userSID] { storeCustomPathSize(size, type, userSID, true); }));
}

void PVWindowsCustomizeTree_Client::storeCustomPathSize(std::uint64_t size,
                                                        PVWindowsCustomPathSizeType type,
                                                        const std::optional<std::string>& userSID,
                                                        bool sizeIsFinal) {
    auto& sizes = m_customPathSizes;
    switch (type) {
    case SizeType::UserToUser:
        if (!userSID)
            return;
        sizes.userToUser[*userSID] = size;
        if (sizeIsFinal)
            sizes.userToUserFinal.insert(*userSID);
        updateUserCustomPathsSize();
        return;
    case SizeType::UserToSystem:
        if (!userSID)
            return;
        sizes.userToSystem[*userSID] = size;
        if (sizeIsFinal)
            sizes.userToSystemFinal.insert(*userSID);
        updateSytemCustomPathsSize();
        return;
    case SizeType::SystemToSystem:
        sizes.systemToSystem = size;
        sizes.systemToSystemFinal = sizes.systemToSystemFinal || sizeIsFinal;
        updateSytemCustomPathsSize();
        return;
    case SizeType::SystemToUser:
        sizes.systemToUser = size;
        sizes.systemToUserFinal = sizes.systemToUserFinal || sizeIsFinal;
        updateUserCustomPathsSize();
        return;
    }
    // Another kind is no custom path that this tree shows.
}

void PVWindowsCustomizeTree_Client::updateUserCustomPathsSize() {
    const auto& sizes = m_customPathSizes;
    for (const auto& row : userCustomPaths()) {
        const auto sid = sidOf(*row);
        std::uint64_t total = sizes.systemToUser;
        bool final = sizes.systemToUserFinal;
        if (sid) {
            const auto found = sizes.userToUser.find(*sid);
            total += found == sizes.userToUser.end() ? 0 : found->second;
            final = final && sizes.userToUserFinal.contains(*sid);
        } else {
            final = false;
        }
        row->size.set(total);
        row->sizeIsAvailable.set(final);
    }
}

void PVWindowsCustomizeTree_Client::updateSytemCustomPathsSize() {
    const auto row = customPaths();
    if (!row)
        return;
    const auto& sizes = m_customPathSizes;
    std::uint64_t total = sizes.systemToSystem;
    bool final = sizes.systemToSystemFinal;
    if (const auto container = users()) {
        for (const auto& userRow : container->childNodesCopy()) {
            if (userRow->type.get() != Type::User || userRow->userSelected.get() == State::Off)
                continue;
            const auto sid = sidOf(*userRow);
            const auto found = sid ? sizes.userToSystem.find(*sid) : sizes.userToSystem.end();
            total += found == sizes.userToSystem.end() ? 0 : found->second;
            final = final && sid && sizes.userToSystemFinal.contains(*sid);
        }
    }
    row->size.set(total);
    row->sizeIsAvailable.set(final);
}

// Components

void PVWindowsCustomizeTree_Client::preliminarySizeForComponent(std::uint64_t size,
                                                                std::int64_t component) {
    updateSize(size, component, false);
}

void PVWindowsCustomizeTree_Client::sizingCompletedForComponent(std::int64_t component,
                                                                std::uint64_t size) {
    PVLogging::info("Received size {} for component with ID {}", size, component);
    updateSize(size, component, true);
}

void PVWindowsCustomizeTree_Client::updateSize(std::uint64_t size, std::int64_t identifier,
                                               bool sizeIsFinal) {
    if (const auto from = root.get())
        recursivelyFindAndUpdateSize(size, identifier, from, sizeIsFinal);
}

bool PVWindowsCustomizeTree_Client::recursivelyFindAndUpdateSize(std::uint64_t size,
                                                                 std::int64_t identifier,
                                                                 const std::shared_ptr<Node>& node,
                                                                 bool sizeIsFinal) {
    const auto component = componentOf(*node);
    if (component && component->identifier() == identifier) {
        Queue::main().sync([&] {
            const auto before = totalSize.get();
            node->size.set(size);
            node->sizeIsAvailable.set(sizeIsFinal);
            component->setSize(size);
            for (auto row = node; row; row = row->parent())
                row->evaluateSize();
            // The total's observers hear of the change even when the sum stays the same.
            if (totalSize.get() == before)
                totalSize.set(before);
        });
        return true;
    }
    bool found = false;
    for (const auto& child : node->childNodesCopy())
        found = recursivelyFindAndUpdateSize(size, identifier, child, sizeIsFinal) || found;
    return found;
}

void PVWindowsCustomizeTree_Client::sizeDeferredComponents() {
    if (const auto from = root.get())
        sizeDeferredComponentsForNode(from);
}

void PVWindowsCustomizeTree_Client::sizeDeferredComponentsForNode(
    const std::shared_ptr<Node>& node) {
    const auto component = componentOf(*node);
    const auto identifier = component ? component->identifier() : std::nullopt;
    if (component && component->sizeDeferred() && identifier && *identifier >= 0) {
        PVLogging::info("Requesting size for deferred component {}...", component->description());
        const auto bridge = sizingBridge();
        const auto source = sourceSystem();
        const auto target = targetSystem();
        if (bridge && source && target) {
            if (const auto size = bridge->sizeForComponent(*identifier, source->primaryIdentifier(),
                                                           target->primaryIdentifier()))
                updateSize(*size, *identifier, true);
        }
    }
    for (const auto& child : node->childNodesCopy())
        sizeDeferredComponentsForNode(child);
}

} // namespace portavo
