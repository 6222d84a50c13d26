#pragma once

#include "platform/files/NodeCopy.h"
#include "platform/files/Resolve.h"
#include "platform/files/copy/ItemCopier.h"

#include <condition_variable>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <variant>

namespace portavo::files {

/// One run of a NodeCopy of the kind Copy.
///
/// Workers copy, and the calling thread hands their results to the callbacks. Each worker goes
/// depth first; one that runs dry joins the oldest folder that still has entries. So workers
/// mostly stay out of each other's folders, yet share a single large one, and the number of open
/// folders grows only with the depth of the tree.
class TreeCopy {
public:
    explicit TreeCopy(const NodeCopy::Request& request) : m_request(request) {}
    ~TreeCopy();

    /// Answers a NodeCopy status.
    int run();

private:
    struct Folder {
        std::shared_ptr<Folder> parent;
        /// Of the copy, in its parent.
        std::string name;
        Path sourcePath;
        Path destinationPath;
        Status status;
        FileDescriptor source;
        FileDescriptor destination;
        std::vector<FolderEntry> entries;
        std::atomic<std::size_t> nextEntry = 0;
        std::atomic<std::size_t> unfinishedEntries = 0;

        bool hasUntakenEntries() const { return nextEntry < entries.size(); }
    };
    using FolderPointer = std::shared_ptr<Folder>;

    /// An entry of a folder, on both sides.
    struct Item {
        FolderPointer folder;
        Node source;
        Node destination;
        Path sourcePath;
        Path destinationPath;
    };

    struct Completion {
        FolderPointer folder;
        NodeCopy::CompletedItem item;
    };
    /// A folder whose contents have all been reported, and which now gets its metadata.
    struct Filled {
        FolderPointer folder;
    };
    using Report = std::variant<Completion, Filled, NodeCopy::Failure>;

    struct LinkedFile {
        std::mutex mutex;
        std::optional<Path> firstCopy;
    };

    // The calling thread
    Result<void> start();
    void deliverUntilDone();
    void deliver(const Completion& completion);
    void deliver(const Filled& filled);
    void deliver(const NodeCopy::Failure& failure);
    void reportProgress(bool mayCancel = true);
    void stop();

    // Workers
    void work(FolderPointer folder);
    FolderPointer awaitFolder();
    void copyEntries(FolderPointer folder);
    Result<FolderPointer> copyEntry(Item& item, Type listedType);
    bool shouldSkip(const Path& source);
    Result<FolderPointer> enterFolder(const Item& item, const Status& status);
    Result<void> copyLinkedItem(const Item& item, const Status& status);
    Result<void> copyItem(const Item& item, const Status& status);
    Result<void> copyLoneItem(const Item& item, const Status& status);
    void finishEntry(FolderPointer folder);
    void reportCopied(const Item& item, const ItemCopier::Copied& copied);
    void reportFailure(const Item& item, const Error& error);
    void report(Report report);

    const NodeCopy::Request& m_request;
    ItemCopier m_copier;
    int m_status = NodeCopy::success;
    /// The top of the copy, which may lie inside the source.
    Identity m_ownTop;

    std::mutex m_mutex;
    std::condition_variable m_workChanged;
    std::condition_variable m_reportsWaiting;
    std::condition_variable m_reportsTaken;
    /// Oldest first. Those that have finished go only now and then.
    std::list<std::weak_ptr<Folder>> m_openFolders;
    std::size_t m_openFoldersSweepSize = 0;
    std::vector<Report> m_reports;
    /// Nobody takes reports any more.
    bool m_isAbandoned = false;
    std::size_t m_busyWorkers = 0;
    std::map<Identity, LinkedFile> m_linkedFiles;
    std::exception_ptr m_workerException;
    std::vector<std::thread> m_workers;
};

} // namespace portavo::files
