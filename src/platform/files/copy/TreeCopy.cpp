/*
 * Copies a tree or a lone item on worker threads, while the calling thread runs every callback but
 * shouldSkip. run() opens the top, starts the workers and takes their reports in batches until
 * none is busy. A worker draws entries from a folder, goes down into each subfolder it makes,
 * climbs to the parent when no entries are left, and at last looks for another open folder.
 * m_mutex guards what they share: the reports, the open folders and the count of busy workers.
 */
#include "platform/files/copy/TreeCopy.h"

#include "platform/base/Format.h"
#include "platform/files/TemporarySibling.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace portavo::files {
namespace {

/// The caller is woken for a batch of reports, and workers wait while it is far behind. Reports
/// keep their folders open, so this also bounds the number of descriptors.
constexpr std::size_t reportBatch = 256;
constexpr std::size_t reportLimit = 1024;
/// Of the list of open folders, before the finished ones are swept out of it.
constexpr std::size_t minimumSweepSize = 64;

// hardware_concurrency() may be 0 when unknown, which gives 4; 8 stays 8 and 64 becomes 16.
std::size_t workerCount() {
    return std::clamp(std::thread::hardware_concurrency(), 4U, 16U);
}

/// A new item inherits its folder's default ACL, which its source need not have.
void dropInheritedAcls(const Node& node) {
    std::ignore = node.removeAttribute("system.posix_acl_default");
    std::ignore = node.removeAttribute("system.posix_acl_access");
}

} // namespace

// After an exception out of run(), workers may be waiting in report() for room that nobody will
// make, so stop() has to release them before the join.
TreeCopy::~TreeCopy() {
    stop();
    for (std::thread& worker : m_workers)
        worker.join();
}

int TreeCopy::run() {
    reportProgress();
    if (!m_copier.isCanceled()) {
        if (const auto started = start(); !started)
            deliver(NodeCopy::Failure{m_request.source, m_request.destination, started.error()});
        deliverUntilDone();
    }
    if (m_workerException)
        std::rethrow_exception(m_workerException);
    return m_copier.isCanceled() ? NodeCopy::canceled : m_status;
}

Result<void> TreeCopy::start() {
    Place source = TRY(locate(m_request.source, Intent::Read));
    Place destination = TRY(locate(m_request.destination, Intent::Write));
    const Status status = TRY(statusAt(source.folder.get(), source.name));
    if (status.type == Type::Socket)
        return {};

    // The folders around the top stand in as its parent, and are never finished themselves.
    const Item top{std::make_shared<Folder>(), source.node(), destination.node(), m_request.source,
                   m_request.destination};
    top.folder->source = std::move(source.folder);
    top.folder->destination = std::move(destination.folder);

    // A single worker does this, so that this thread stays free for progress and cancel.
    // work(nullptr) has no entries to copy and just signs the worker off.
    if (!status.isFolder()) {
        m_busyWorkers = 1;
        m_workers.emplace_back([this, top, status] {
            if (const auto copied = copyLoneItem(top, status); !copied)
                reportFailure(top, copied.error());
            work(nullptr);
        });
        return {};
    }
    const FolderPointer folder = TRY(enterFolder(top, status));
    // An empty top has already been reported by enterFolder() and needs no workers. The count is
    // set before the first thread starts, since awaitFolder() lowers it; the loop therefore runs
    // on its own copy.
    m_busyWorkers = folder->entries.empty() ? 0 : workerCount();
    for (std::size_t count = m_busyWorkers; count > 0; --count)
        m_workers.emplace_back([this, folder] { work(folder); });
    return {};
}

void TreeCopy::deliverUntilDone() {
    const auto interval = m_request.reportInterval;
    auto lastProgress = Clock::now();
    for (bool isDone = false; !isDone;) {
        std::vector<Report> reports;
        {
            std::unique_lock lock(m_mutex);
            m_reportsWaiting.wait_for(lock, interval, [&] {
                return m_busyWorkers == 0 || m_reports.size() >= reportBatch;
            });
            // Read under the same lock as the swap: workers queue their reports before they sign
            // off, so the round that sees zero also takes the last reports.
            isDone = m_busyWorkers == 0;
            reports.swap(m_reports);
            m_reportsTaken.notify_all();
        }
        // No cancel is asked for in the last round, as it would turn a finished copy into a
        // canceled one.
        if (isDone || Clock::since(lastProgress) >= interval) {
            reportProgress(!isDone);
            lastProgress = Clock::now();
        }
        for (const Report& report : reports)
            std::visit([this](const auto& each) { deliver(each); }, report);
    }
}

void TreeCopy::deliver(const Completion& completion) {
    if (m_request.callbacks.onCompleted)
        m_request.callbacks.onCompleted(completion.item);
}

// On this thread, so that the top opens up only after every callback for its contents.
void TreeCopy::deliver(const Filled& filled) {
    const Folder& folder = *filled.folder;
    const auto adopted =
        Node{folder.destination.get()}.adoptMetadata({folder.source.get()}, folder.status);
    if (!adopted)
        deliver(NodeCopy::Failure{folder.sourcePath, folder.destinationPath, adopted.error()});
    deliver(Completion{
        folder.parent,
        {folder.destinationPath, folder.status, folder.parent->destination.get(), folder.name}});
}

void TreeCopy::deliver(const NodeCopy::Failure& failure) {
    if (m_status == NodeCopy::success)
        m_status = static_cast<int>(failure.error.code());
    if (m_request.callbacks.onFailure)
        m_request.callbacks.onFailure(failure);
}

void TreeCopy::reportProgress(bool mayCancel) {
    const NodeCopy::Callbacks& callbacks = m_request.callbacks;
    if (callbacks.onProgress && m_copier.bytesCopied() > 0)
        callbacks.onProgress(m_copier.bytesCopied());
    if (mayCancel && callbacks.shouldCancel && callbacks.shouldCancel())
        m_copier.cancel();
}

void TreeCopy::work(FolderPointer folder) {
    do {
        copyEntries(std::move(folder));
    } while ((folder = awaitFolder()));
}

/// Null once every worker has run dry.
TreeCopy::FolderPointer TreeCopy::awaitFolder() {
    std::unique_lock lock(m_mutex);
    // A worker signs off before it looks, and counts as busy again once it has found a folder.
    // Only busy workers open folders, so zero means that no more can come. A folder with untaken
    // entries stays at the front for others to join. The lock is held from the look to the wait,
    // so no new folder is missed.
    for (--m_busyWorkers; m_busyWorkers > 0; m_workChanged.wait(lock)) {
        for (; !m_openFolders.empty(); m_openFolders.pop_front()) {
            if (auto folder = m_openFolders.front().lock(); folder && folder->hasUntakenEntries()) {
                ++m_busyWorkers;
                return folder;
            }
        }
    }
    m_workChanged.notify_all();
    m_reportsWaiting.notify_one();
    return nullptr;
}

/// After a cancel the remaining entries are still taken, and passed over, so that every folder
/// that was made gets its metadata.
void TreeCopy::copyEntries(FolderPointer folder) {
    while (folder) {
        const std::size_t index = folder->nextEntry++;
        if (index >= folder->entries.size()) {
            folder = folder->parent;
            continue;
        }
        const FolderEntry& entry = folder->entries[index];
        Item item{folder,
                  {folder->source.get(), entry.name},
                  {folder->destination.get(), entry.name},
                  folder->sourcePath / entry.name,
                  folder->destinationPath / entry.name};
        const auto entered = m_copier.isCanceled() ? nullptr : copyEntry(item, entry.type);
        if (!entered)
            reportFailure(item, entered.error());
        // An entered folder counts as finished in its parent only when its own entries are;
        // anything else, failed or passed over, is finished now.
        if (entered && *entered)
            folder = *entered;
        else
            finishEntry(folder);
    }
}

/// Answers the entry's folder, if it is one that was entered and will finish by itself.
Result<TreeCopy::FolderPointer> TreeCopy::copyEntry(Item& item, Type listedType) {
    const auto status = statusAt(item.source.descriptor, item.source.name);
    // Without a status the listed type still serves, so that a skipped entry raises no error;
    // otherwise TRY(status) below reports it.
    const Type type = status ? status->type : listedType;
    if (type == Type::Folder)
        item.sourcePath = item.sourcePath.asFolder();
    // Leaving out the copy's own top keeps a copy into its own source from descending into itself.
    if (type == Type::Socket || (status && status->identity == m_ownTop) ||
        shouldSkip(item.sourcePath))
        return nullptr;

    if (TRY(status).isFolder())
        return enterFolder(item, *status);
    TRY(status->linkCount > 1 ? copyLinkedItem(item, *status) : copyItem(item, *status));
    return nullptr;
}

// Runs on the workers, possibly on several at once. An exception that left a thread would end the
// process, so it is kept for run() to rethrow, and the copy is canceled.
bool TreeCopy::shouldSkip(const Path& source) {
    try {
        return m_request.callbacks.shouldSkip && m_request.callbacks.shouldSkip(source);
    } catch (...) {
        std::lock_guard lock(m_mutex);
        m_workerException = std::current_exception();
        m_copier.cancel();
        return true;
    }
}

Result<TreeCopy::FolderPointer> TreeCopy::enterFolder(const Item& item, const Status& status) {
    const bool isTop = !item.folder->parent;
    auto folder =
        std::make_shared<Folder>(item.folder, item.destination.name, item.sourcePath.asFolder(),
                                 item.destinationPath.asFolder(), status);
    // The source is opened and listed before mkdirat(), so an unreadable folder leaves no empty
    // copy behind.
    folder->source = TRY(openFolderAt(item.source.descriptor, item.source.name));
    if (isTop || !status.isMountRoot)
        folder->entries = TRY(entriesOf(folder->source.get()));
    // The order of the inodes is the nearest thing to the order on the disk.
    std::ranges::sort(folder->entries, {}, &FolderEntry::inode);
    folder->unfinishedEntries = folder->entries.size();

    // 0700 shuts other users out until the Filled report is delivered and the metadata adopted. A
    // name that exists is an error, not a merge.
    TRY(check(::mkdirat(item.destination.descriptor, folder->name.c_str(), 0700), "create",
              item.destinationPath));
    folder->destination = TRY(openFolderAt(item.destination.descriptor, folder->name));
    if (isTop) {
        dropInheritedAcls({folder->destination.get()});
        m_ownTop = TRY(statusAt(folder->destination.get(), "")).identity;
    }

    // No entry will ever count this folder down, so it is reported here, ahead of any report for
    // its parent that finishEntry() may add.
    if (folder->entries.empty()) {
        report(Filled{folder});
        finishEntry(item.folder);
    } else {
        std::lock_guard lock(m_mutex);
        // Folders finish anywhere in the list, and each one there keeps its memory. Sweeping them
        // out whenever the list has doubled keeps it as long as the folders that are open.
        if (m_openFolders.size() >= m_openFoldersSweepSize) {
            std::erase_if(m_openFolders, [](const auto& open) { return open.expired(); });
            m_openFoldersSweepSize = std::max(minimumSweepSize, 2 * m_openFolders.size());
        }
        m_openFolders.push_back(folder);
        m_workChanged.notify_all();
    }
    return folder;
}

// The first name to come copies the file, and further ones are linked to that copy. m_mutex covers
// only the lookup, since report() takes it too; references into a std::map outlast insertions.
// Other names wait on the file's own mutex during the copy, and if it fails, the next one tries
// afresh.
Result<void> TreeCopy::copyLinkedItem(const Item& item, const Status& status) {
    std::unique_lock tableLock(m_mutex);
    LinkedFile& file = m_linkedFiles[status.identity];
    tableLock.unlock();

    std::lock_guard lock(file.mutex);
    if (!file.firstCopy) {
        TRY(copyItem(item, status));
        file.firstCopy = item.destinationPath;
        return {};
    }
    const Place first = TRY(locate(*file.firstCopy, Intent::Write));
    TRY(check(::linkat(first.folder.get(), first.name.c_str(), item.destination.descriptor,
                       item.destination.name.c_str(), 0),
              "create", item.destinationPath));
    reportCopied(item, {status});
    return {};
}

Result<void> TreeCopy::copyItem(const Item& item, const Status& status) {
    reportCopied(item, TRY(m_copier.copy(item.source, status, item.destination)));
    return {};
}

/// With no closed folder around it, the item gets its name only once it is whole.
Result<void> TreeCopy::copyLoneItem(const Item& item, const Status& status) {
    if (!m_request.overwrite && isPresent(item.destinationPath))
        return fail(Error::posix(EEXIST, fmt::format("create {}", item.destinationPath)));

    const TemporarySibling partial(item.destinationPath);
    const Node node{item.destination.descriptor, partial.path().name()};
    auto copied = TRY(m_copier.copy(item.source, status, node));
    // dropInheritedAcls() removes the access ACL too, so it must not run when the source has one.
    if (!item.source.attribute("system.posix_acl_access"))
        dropInheritedAcls(node);
    TRY(rename(partial.path(), item.destinationPath,
               m_request.overwrite ? IfExists::Replace : IfExists::Fail));
    reportCopied(item, copied);
    return {};
}

void TreeCopy::finishEntry(FolderPointer folder) {
    for (; folder->parent && --folder->unfinishedEntries == 0; folder = folder->parent)
        report(Filled{folder});
}

void TreeCopy::reportCopied(const Item& item, const ItemCopier::Copied& copied) {
    if (copied.blemish)
        reportFailure(item, *copied.blemish);
    report(Completion{
        item.folder,
        {item.destinationPath, copied.status, item.destination.descriptor, item.destination.name}});
}

void TreeCopy::reportFailure(const Item& item, const Error& error) {
    if (!error.isPosix(ECANCELED))
        report(NodeCopy::Failure{item.sourcePath, item.destinationPath, error});
}

void TreeCopy::report(Report report) {
    std::unique_lock lock(m_mutex);
    m_reportsTaken.wait(lock, [&] { return m_reports.size() < reportLimit || m_isAbandoned; });
    if (m_isAbandoned)
        return;
    m_reports.push_back(std::move(report));
    // Equality wakes the caller once per batch and not for each report beyond it.
    if (m_reports.size() == reportBatch)
        m_reportsWaiting.notify_one();
}

void TreeCopy::stop() {
    std::lock_guard lock(m_mutex);
    m_copier.cancel();
    m_isAbandoned = true;
    m_reportsTaken.notify_all();
}

} // namespace portavo::files
