/*
 * Walks a tree in order and sends an event for each entry to the peer, in batches, followed by an
 * end event and an answer. Walk::run() drives the walker; visit() turns an entry into an event,
 * with enter() for folders, and add() drops what an earlier send delivered before it queues the
 * rest for flush(). Withheld items produce no events. A resumed walk starts over from the
 * beginning and relies on positionOf() to find where sending begins again.
 */
#include "networking/actions/source/PVNSourceWalk.h"

#include "networking/PVNStream.h"
#include "networking/actions/PVNActionMessage.h"
#include "networking/actions/PVNPathingAction.h"
#include "platform/files/Walker.h"
#include "platform/packages/Bundle.h"
#include "utils/PVPathSizer.h"

#include <cerrno>

namespace portavo {
namespace {

using Type = PVNDirectoryEntryType;

// A walk of 1000 events, its end event included, goes out as a message of 512 and one of 488.
constexpr std::size_t eventsPerMessage = 512;

class Walk {
public:
    // The request is held by reference, so it must outlive the walk; stream() makes and runs the
    // walk in one expression.
    Walk(PVNStream& stream, const PVNSourceWalk::Request& request)
        : m_stream(stream), m_request(request), m_walker(request.start) {}

    // The end event and the last flush must come before the answer, which closes the exchange. If
    // a send fails on the way, no answer follows.
    Result<void> run() {
        while (const files::Walker::Entry* entry = m_walker.next()) {
            // Many entries are only queued, or skipped on a resume, and never touch the stream.
            // Asking here ends the walk soon after the stream closes, not at the next flush.
            if (!m_stream.isOpen())
                return fail(Error(PVNStreamErrorDomain, PVNStreamError::Closed));
            // The start itself is not an entry of the walk.
            if (entry->depth == 0) {
                if (entry->error)
                    TRY(add(event("", Type::Error, entry->error->description())));
                // Judged once it is open, so that no swap of a name meanwhile can pass it by.
                else if (m_request.withholding.holds(m_walker.folderDescriptor(), entry->status))
                    return PVNActionMessage::sendRefusal(m_stream, PVNSourceRoot::withheldRefusal);
                continue;
            }
            TRY(visit(*entry));
        }
        TRY(add(Dictionary{{PVNDE_PathKey, ""}, {PVNDE_EntryTypeKey, Type::End}}));
        TRY(flush());
        return PVNActionMessage::sendValue(m_stream, PVNActionMessage::Tag::Answer,
                                           Dictionary{{"ReturnCode", 0}});
    }

private:
    static Dictionary event(const std::string& path, Type type,
                            const std::optional<std::string>& error = {}) {
        Dictionary event{{PVNDE_PathKey, path}, {PVNDE_EntryTypeKey, type}};
        put(event, PVNDE_ErrorKey, error);
        return event;
    }

    // With the start "/Data", the entry "/Data/Library/Fonts/" becomes "/Library/Fonts". The slash
    // at the end is dropped so that entering and leaving a folder give the same path, which
    // visit() relies on for withheld folders.
    std::string relativePath(const files::Walker::Entry& entry) const {
        const auto relative = entry.path.relativeTo(m_request.start).value_or(Path(entry.name));
        return "/" + relative.withoutTrailingSlash().string();
    }

    Result<void> visit(const files::Walker::Entry& entry) {
        const std::string path = relativePath(entry);
        using Visit = files::Walker::Visit;
        if (entry.visit == Visit::LeaveFolder) {
            // The contents of a withheld folder are skipped, so the next folder left is that same
            // one. One remembered path is therefore enough, and no second event goes out for a
            // folder that had no first.
            if (m_withheldPath == path) {
                m_withheldPath.reset();
                return {};
            }
            Dictionary leave = event(path, Type::PostorderDirectory);
            put(leave, PVNDE_TotalBytesKey, 0);
            put(leave, PVNDE_TotalFilesKey, 0);
            return add(std::move(leave));
        }
        if (entry.error)
            return add(event(path, Type::Error, entry.error->description()));
        if (entry.visit == Visit::EnterFolder) {
            if (m_request.withholding.isWithheldFolder(entry.status)) {
                m_walker.skipContents();
                m_withheldPath = path;
                return {};
            }
            return enter(entry, path);
        }

        const files::Status& status = entry.status;
        if (status.type == files::Type::Socket)
            return add(event(path, Type::Ignored));
        if (m_request.withholding.isWithheldFile(status))
            return {};
        // Only files with several links are remembered, which keeps the set small. Of a file with
        // two names, the first is sent as a file with its size and the second as a hard link with
        // 0, so totals count the contents once. This runs before add() drops delivered events, so
        // names sent earlier are still known after a resume.
        const bool isLaterName =
            status.linkCount > 1 && !m_linkedFiles.insert(status.identity).second;
        Dictionary item = event(path, isLaterName                          ? Type::HardLink
                                      : status.isFile() || status.isLink() ? Type::File
                                                                           : Type::OtherFile);
        put(item, PVNDE_TotalBytesKey, isLaterName ? 0 : m_sizer.fileSize(status));
        return add(std::move(item));
    }

    // Folders on another volume and those listed in dontDescend get their event, but nothing below
    // them does. The start never comes through here, so its contents are walked even if it is
    // listed or is itself the root of a volume.
    Result<void> enter(const files::Walker::Entry& entry, const std::string& path) {
        const bool isOtherVolume = entry.status.isMountRoot;
        Dictionary folder = event(path, Type::PreorderDirectory);
        put(folder, PVNDE_AttributesKey,
            Dictionary{{PVNDE_IsMountTriggerKey, false}, {PVNDE_IsVolumeKey, isOtherVolume}});
        put(folder, PVNDE_TotalBytesKey, 0);

        const Path local = entry.path;
        bool leavesOutContents =
            isOtherVolume || m_request.dontDescend.contains(local.withoutTrailingSlash());
        // The folder counts as a bundle even if it cannot be opened as one; the event then lacks
        // the information. Sizing happens only inside this branch, so autoSizeBundles has no
        // effect without autoDetectBundles.
        if (m_request.autoDetectBundles && packages::folderIsBundle(local)) {
            put(folder, PVNDE_EntryTypeKey, Type::PreorderBundle);
            if (auto bundle = PVNSourceRoot::openBundle(local, m_request.withholding)) {
                put(folder, PVNDE_BundleInfoKey, bundle->info().toDictionary());
                put(folder, PVNDE_PlatformBinaryKey, bundle->isPlatformBinary() ? 1 : 0);
            }
            // A bundle whose contents are left out anyway is not measured and keeps the total of
            // 0.
            if (m_request.autoSizeBundles && !leavesOutContents) {
                const PVSizeAndCount total = sizeAndCountOf(local);
                put(folder, PVNDE_TotalBytesKey, total.size);
                put(folder, PVNDE_TotalFilesKey, total.count);
                leavesOutContents = true;
            }
        }
        if (leavesOutContents)
            m_walker.skipContents();
        return add(std::move(folder));
    }

    /// As the sizer would, but without what is withheld.
    PVSizeAndCount sizeAndCountOf(const Path& folder) {
        PVSizeAndCount total;
        files::Walker walker(folder);
        while (const auto* entry = walker.next()) {
            if (entry->error)
                continue;
            if (entry->visit == files::Walker::Visit::EnterFolder &&
                m_request.withholding.isWithheldFolder(entry->status))
                walker.skipContents();
            if (entry->visit != files::Walker::Visit::Item ||
                m_request.withholding.isWithheldFile(entry->status))
                continue;
            total.size += m_sizer.fileSize(entry->status);
            ++total.count;
        }
        return total;
    }

    // Takes every event of the walk, and sends a batch as soon as it is full. Events without a
    // position, such as the end event, pass the resume check and are sent again each time.
    Result<void> add(Dictionary event) {
        // Whatever reached the target before is not sent again.
        if (m_request.resumeAfter) {
            const auto position = PVNSourceWalk::positionOf(event);
            if (position && *position <= *m_request.resumeAfter)
                return {};
        }
        m_batch.emplace_back(std::move(event));
        if (m_batch.size() >= eventsPerMessage)
            return flush();
        return {};
    }

    // The batch is empty again after the exchange, ready for the next events. An empty one sends
    // no message.
    Result<void> flush() {
        if (m_batch.empty())
            return {};
        return PVNActionMessage::sendValue(m_stream, PVNActionMessage::Tag::Events,
                                           std::exchange(m_batch, {}));
    }

    PVNStream& m_stream;
    const PVNSourceWalk::Request& m_request;
    files::Walker m_walker;
    PVPathSizer m_sizer;
    std::set<files::Identity> m_linkedFiles;
    /// Entered and left without a word.
    std::optional<std::string> m_withheldPath;
    Array m_batch;
};

} // namespace

Result<void> PVNSourceWalk::stream(PVNStream& stream, const Request& request) {
    return Walk(stream, request).run();
}

// Empty for the end event and for events of the start itself, whose path is empty. Otherwise the
// leading slash is cut off, "/Library/Fonts" becoming "Library/Fonts", and a folder's second event
// is told apart from its first, as it comes after the contents.
std::optional<PVNCopyPosition> PVNSourceWalk::positionOf(const Value& event) {
    const auto path = event[PVNDE_PathKey].asString();
    const auto type = event[PVNDE_EntryTypeKey].asUnsigned();
    if (!path || !type || path->empty() || *type == std::to_underlying(Type::End))
        return std::nullopt;
    return PVNCopyPosition::of(path->substr(1),
                               *type == std::to_underlying(Type::PostorderDirectory));
}

} // namespace portavo
