#include "networking/actions/PVNEntryWriter_State.h"

#include "networking/actions/PVNAction.h"
#include "networking/actions/PVNWriteback.h"
#include "platform/files/Resolve.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>

// The files whose entries come without their data, which is fetched in ranges on other threads
// while the next entries arrive.

namespace portavo {
namespace {

/// What the source answered for the one file: it refused it, or sent something else than asked.
bool failsOnlyTheFile(const Error& error) {
    return error.is(PVNetworkActionErrorDomain, PVNetworkActionError::Refused) ||
           error.is(PVNetworkActionErrorDomain, PVNetworkActionError::Malformed);
}

} // namespace

Result<void> PVNEntryWriter::State::writeRangedFile(PVNCopyEntry entry) {
    if (!callbacks.fetchRange)
        return fail(refused("A file whose data the copy did not ask for", entry.path));
    Spot spot = TRY(placeOf(entry.path));
    TRY(clearForItem(spot));
    auto file = std::make_shared<RangedFile>();
    file->descriptor.reset(::openat(spot.folder, spot.name.c_str(),
                                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file->descriptor)
        return files::lastError("create", Path(entry.path));
    if (::ftruncate(file->descriptor.get(), static_cast<off_t>(entry.size)) != 0) {
        auto error = files::lastError("size", Path(entry.path));
        file->descriptor.reset();
        ::unlinkat(spot.folder, spot.name.c_str(), 0);
        return error;
    }
    PVNRangeFetchers::Ranges ranges;
    for (const auto& [start, length] : entry.extents)
        for (std::uint64_t done = 0; done < length; done += rangeLength)
            ranges.emplace_back(start + done, std::min(rangeLength, length - done));
    if (!entry.path.empty() && !spot.owned)
        file->folder = folders.back();
    file->entry = std::move(entry);
    file->spot = std::move(spot);
    if (ranges.empty())
        return completeFile(file->entry, file->descriptor);

    file->remaining = ranges.size();
    if (file->folder)
        ++file->folder->outstanding;
    if (!fetchers)
        fetchers = std::make_unique<PVNRangeFetchers>(rangesAtOnce, filesAtOnce);
    fetchers->add(std::move(ranges), [this, file](std::uint64_t offset, std::uint64_t length) {
        fetchInto(*file, offset, length);
        rangeDone(file);
    });
    return {};
}

void PVNEntryWriter::State::fetchInto(RangedFile& file, std::uint64_t offset,
                                      std::uint64_t length) {
    if (file.failed || aborting)
        return;
    const std::string& path = file.entry.path;
    std::optional<Error> writeError;
    auto fetched = callbacks.fetchRange(
        path, offset, length, [&](std::uint64_t at, std::string_view bytes) -> Result<void> {
            if (file.failed || aborting)
                return fail(PlatformError::Failed, "The copy of the file ended");
            if (auto written = writeAllAt(file.descriptor.get(), at, bytes, path); !written) {
                writeError = written.error();
                return written;
            }
            const std::uint64_t received = file.received += bytes.size();
            startWritebackIfDue(file.descriptor.get(), received - bytes.size(), received);
            if (callbacks.onProgress) {
                std::lock_guard lock(reporting);
                callbacks.onProgress(path, received);
            }
            return {};
        });
    // The first failure tells; the other ranges stop at their next bytes.
    if (fetched || aborting || file.failed.exchange(true))
        return;
    if (writeError || failsOnlyTheFile(fetched.error()))
        keepFatal(entryFailed(path, writeError.value_or(fetched.error())));
    else
        // Sent again, the copy brings the file anew.
        keepFatal(fail(
            Error(PlatformError::Failed, fmt::format("The data of {} could not be fetched", path))
                .causedBy(fetched.error())));
}

void PVNEntryWriter::State::rangeDone(const std::shared_ptr<RangedFile>& file) {
    if (file->remaining.fetch_sub(1) != 1)
        return;
    if (file->failed || aborting) {
        file->descriptor.reset();
        ::unlinkat(file->spot.folder, file->spot.name.c_str(), 0);
    } else if (auto completed = completeFile(file->entry, file->descriptor); !completed) {
        keepFatal(entryFailed(file->entry.path, completed.error()));
    }
    // A copy that stops writes no folder's metadata any more.
    if (file->folder && !aborting)
        release(file->folder);
}

} // namespace portavo
