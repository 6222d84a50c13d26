/*
 * Carries out a customization from start to finish without a window: it builds the tree, has the
 * source sized, selects what can be selected, settles account name clashes and submits the
 * request. run() holds this order and blocks its caller while sizes come in. Size observers and
 * daemonConnectionLost() wake it through the semaphore m_changed. Selection and clashes are
 * handled on the main queue, with pauses for the work they queue there.
 */
#include "rig/drive/Customization.h"

#include "engine/request/PVMigrationRequest.h"
#include "platform/base/queues/Semaphore.h"
#include "service/client/PVSystem_Client.h"
#include "service/client/tree/PVDralCustomizeTree_Client.h"
#include "utils/PVLogging.h"

#include <fmt/format.h>

namespace portavo::drive {
namespace {

using Node = PVCustomizeTreeNode_Client;
using State = PVCustomizeTreeNodeState;

// Errors of this domain carry code 1 when the selection cannot be migrated, 2 when the daemon went
// away and 3 when sizing took too long.
constexpr std::string_view errorDomain = "PortavoDriveError";

/// Lets the main queue run what is queued there, and what that queues in turn, for a while.
void letQueuedWorkRun() {
    // The fixed number of rounds ends the wait even if some work keeps queuing itself again. Work
    // nested deeper than that may still be pending on return.
    for (int round = 0; round < 64; ++round)
        Queue::main().sync([] {});
}

// Gives null for a row that stands for something other than a user, so callers can pass any row.
std::shared_ptr<PVUser_Client> userOf(const Node& row) {
    const auto object = row.representedObject.get();
    const auto* user = std::get_if<std::shared_ptr<PVUser_Client>>(&object);
    return user ? *user : nullptr;
}

} // namespace

// The object must be owned by a shared_ptr, since run() calls weak_from_this(), which would
// otherwise give an empty pointer.
std::shared_ptr<Customization> Customization::create(std::shared_ptr<PVSystemMirror> sourceMirror,
                                                     std::shared_ptr<PVSystem_Client> source,
                                                     std::shared_ptr<PVSystem_Client> target,
                                                     CustomizationOptions options) {
    return std::shared_ptr<Customization>(new Customization(
        std::move(sourceMirror), std::move(source), std::move(target), std::move(options)));
}

Customization::Customization(std::shared_ptr<PVSystemMirror> sourceMirror,
                             std::shared_ptr<PVSystem_Client> source,
                             std::shared_ptr<PVSystem_Client> target, CustomizationOptions options)
    : m_sourceMirror(std::move(sourceMirror)),
      m_source(std::move(source)),
      m_target(std::move(target)),
      m_options(std::move(options)),
      m_tree(PVDralCustomizeTree_Client::create()) {}

std::shared_ptr<PVCustomizeTreeSizeEvents> Customization::customizeTree() const {
    return m_tree;
}

// The flag is set before the signal, so that waitForSizes(), once woken, finds it and does not go
// back to waiting.
void Customization::daemonConnectionLost() {
    m_lost = true;
    m_changed.signal();
}

Result<std::shared_ptr<PVMigrationRequest>> Customization::run() {
    m_client = PVCustomize_Client::create(m_sourceMirror);
    m_client->setDelegate(weak_from_this());

    m_tree->setSourceSystem(m_source);
    m_tree->setTargetSystem(m_target);
    m_tree->setSizingBridge(m_client);
    m_tree->generateTree();
    std::vector<std::shared_ptr<PVUser_Client>> users;
    // Users that are not PVUser_Client objects are left out without a message.
    for (const auto& user : m_source->filteredUsers(PVSystem::migratableUsersFilter())) {
        if (auto mirror = std::dynamic_pointer_cast<PVUser_Client>(user))
            users.push_back(std::move(mirror));
    }
    m_tree->addUsers(users);
    m_tree->beginAsynchronousSizing();
    m_client->sizeAllUsersForSystem(*m_sourceMirror, true);
    TRY(waitForSizes());

    Queue::main().sync([&] { selectEverything(); });
    letQueuedWorkRun();
    // Who migrates is read from the rows' selection, so what selectEverything() set off must have
    // settled first. The pause after this call does the same for new names before the tree is
    // asked whether it can migrate.
    Queue::main().sync([&] { resolveClashes(); });
    letQueuedWorkRun();
    // The tree's own description is preferred; without one the message gives the free space, shown
    // as 0 if that is unknown too.
    if (!m_tree->migratableState()) {
        return fail(errorDomain, 1,
                    m_tree->migratableStateDescription().value_or(
                        fmt::format("The selection does not fit: {} bytes free afterwards",
                                    m_tree->freeSpace.get().value_or(0))));
    }

    auto request = m_tree->migrationRequest();
    request->originatingApplication.set(PVRequestOriginatingApplication::MovantiCLI);
    m_client->submitRequest(*request);
    return request;
}

// Returns once every row of interest has a size, or fails when the daemon is lost or the limit has
// passed. A signal only means that something changed, so each wake-up checks all rows again.
Result<void> Customization::waitForSizes() {
    // Home folder rows exist only once their user's sizing has completed.
    auto rows = [&] {
        std::vector<std::shared_ptr<Node>> all{m_tree->applications(), m_tree->machine(),
                                               m_tree->printers(), m_tree->fsRoot()};
        if (const auto container = m_tree->appropriateUserNode()) {
            for (const auto& row : container->childNodesCopy()) {
                if (row->type.get() == PVCustomizeTreeNodeType::User)
                    all.push_back(row);
            }
        }
        return all;
    };
    // Sizing began before these observers exist. A size that came in between is not missed,
    // because the loop reads the current values before it first waits.
    std::vector<Observation> observations;
    for (const auto& row : rows()) {
        observations.push_back(
            row->sizeIsAvailable.observe([this](const bool&) { m_changed.signal(); }));
    }
    // One deadline covers the whole wait. With a limit of 60 seconds, a size that arrives after 50
    // leaves 10 for all the others.
    const auto deadline = Clock::now() + m_options.sizingLimit;
    for (;;) {
        // Looked at before the sizes, so a lost daemon is reported even if the last size has just
        // come in.
        if (m_lost)
            return fail(errorDomain, 2, "The daemon went away while the source was sized");
        const auto all = rows();
        if (std::ranges::all_of(all, [](const auto& row) { return row->sizeIsAvailable.get(); }))
            return {};
        const auto left = deadline - Clock::now();
        if (left <= Seconds(0) || !m_changed.waitFor(left)) {
            for (const auto& row : all) {
                if (!row->sizeIsAvailable.get())
                    PVLogging::error("Still no size for {}", row->name.get());
            }
            return fail(errorDomain, 3, "The source's sizing did not end in time");
        }
    }
}

// Covers the rows directly under the root and those directly inside documents and data, without
// going deeper. Rows that the user could not edit keep their state.
void Customization::selectEverything() {
    std::vector<std::shared_ptr<Node>> rows = m_tree->root.get()->childNodesCopy();
    if (const auto data = m_tree->documentsAndData()) {
        const auto inside = data->childNodesCopy();
        rows.insert(rows.end(), inside.begin(), inside.end());
    }
    for (const auto& row : rows) {
        if (row->userEditable.get())
            row->userSelected.set(State::On);
        if (const auto user = userOf(*row)) {
            // Passwords are looked up by the account's short name and set even if the row could
            // not be selected. A user without an entry is left as is.
            const auto password = m_options.passwords.find(user->name());
            if (password != m_options.passwords.end())
                user->setClearPassword(password->second);
        }
    }
}

// Gives each migrating user whose names clash either the place of the existing account or new
// names. Without a container for users there is nothing to settle.
void Customization::resolveClashes() {
    const auto container = m_tree->appropriateUserNode();
    if (!container)
        return;
    std::vector<std::shared_ptr<PVUser>> migrating;
    for (const auto& row : container->childNodesCopy()) {
        // Only rows that are fully off are left out; a partly selected user still migrates and
        // needs free names.
        if (const auto user = userOf(*row); user && row->userSelected.get() != State::Off)
            migrating.push_back(user);
    }
    // Names already taken on the target or by an earlier migrating user.
    auto isTaken = [&](const std::string& shortName, const std::string& longName,
                       const PVUser& self) {
        // Short and long names are checked crosswise, so a new short name may not equal an
        // existing long name either.
        if (m_target->getUser(shortName) || m_target->getUserByLongName(longName) ||
            m_target->getUser(longName) || m_target->getUserByLongName(shortName))
            return true;
        return std::ranges::any_of(migrating, [&](const auto& other) {
            // The import names are compared, so a name given to an earlier user in the loop below
            // counts as taken. A user's own current names do not stand in its way.
            return other.get() != &self &&
                   (PVUser::sanitizedLoginStringForComparison(other->shortNameForImport()) ==
                        PVUser::sanitizedLoginStringForComparison(shortName) ||
                    other->longNameForImport() == longName);
        });
    };
    for (const auto& user : migrating) {
        // Worked out afresh for each user, since a rename earlier in this loop may have changed
        // what clashes.
        user->updateConflictStateForSystem(*m_target, migrating);
        if (user->userConflictState() == 0)
            continue;
        // Both the option and the user must allow it; otherwise the user is renamed below, even
        // when replacing was asked for.
        if (m_options.replacesAccounts && user->allowOverwriteOfConflictedShortName()) {
            PVLogging::info("Replacing an account: {} takes the place of the one on this computer, "
                            "whose home folder stays",
                            user->name());
            user->setShouldOverwriteConflictedShortName(true);
            user->setShouldPreserveConflictedHomeDirectory(true);
            continue;
        }
        // Both names get the same number and must be free together. If sam2 is already on the
        // target, a clashing user sam, Sam Hill, is tried as sam3 and "Sam Hill 3" next.
        for (int suffix = 2;; ++suffix) {
            const std::string shortName = fmt::format("{}{}", user->name(), suffix);
            const std::string longName = fmt::format("{} {}", user->fullName(), suffix);
            if (!isTaken(shortName, longName, *user)) {
                PVLogging::info("Keeping both accounts: {} comes as {}", user->name(), shortName);
                user->setShortNameForImport(shortName);
                user->setLongNameForImport(longName);
                break;
            }
        }
    }
}

} // namespace portavo::drive
