#include "networking/actions/PVNEntryWriter_State.h"

#include "platform/files/Resolve.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

// The files of a copy whose contents come with their entry: small ones, written on the writer's
// threads, and larger ones, whose contents follow on the copy's stream.

namespace portavo {

Result<void> PVNEntryWriter::State::writeAllAt(int file, std::uint64_t offset,
                                               std::string_view bytes, const std::string& path) {
    while (!bytes.empty()) {
        const ssize_t written =
            ::pwrite(file, bytes.data(), bytes.size(), static_cast<off_t>(offset));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return files::lastError("write", Path(path));
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
        offset += static_cast<std::uint64_t>(written);
    }
    return {};
}

Result<void> PVNEntryWriter::State::writeSmallFile(PVNCopyEntry entry) {
    Spot spot = TRY(placeOf(entry.path));
    // A file in the innermost folder keeps that folder waiting. Any other below the item
    // (which a source that walks as it should never sends) is written at once.
    std::shared_ptr<OpenFolder> folder;
    if (!entry.path.empty()) {
        if (spot.owned)
            return makeFileAt(entry, std::move(spot));
        folder = folders.back();
    }
    if (!writers)
        writers = std::make_unique<WorkerThreads>(smallFileThreads, smallFilesQueued);
    if (folder)
        ++folder->outstanding;
    auto shared =
        std::make_shared<std::pair<PVNCopyEntry, Spot>>(std::move(entry), std::move(spot));
    writers->add([this, shared, folder = std::move(folder)] {
        auto& [item, place] = *shared;
        if (auto made = makeFileAt(item, std::move(place)); !made)
            keepFatal(entryFailed(item.path, made.error()));
        if (folder)
            release(folder);
    });
    return {};
}

Result<void> PVNEntryWriter::State::makeFile(const PVNCopyEntry& entry) {
    return makeFileAt(entry, TRY(placeOf(entry.path)));
}

Result<void> PVNEntryWriter::State::makeFileAt(const PVNCopyEntry& entry, Spot spot) {
    TRY(clearForItem(spot));
    FileDescriptor file(::openat(spot.folder, spot.name.c_str(),
                                 O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file)
        return files::lastError("create", Path(entry.path));
    PendingFile made{entry, std::move(file), std::move(spot)};
    made.entry.contents.reset();
    if (entry.contents) {
        if (auto written = writeAll(made, 0, *entry.contents); !written)
            return abandon(made, written.error());
    } else if (auto sized =
                   files::check(::ftruncate(made.descriptor.get(), static_cast<off_t>(entry.size)),
                                "size", Path(entry.path));
               !sized) {
        return abandon(made, sized.error());
    }
    if (!entry.contents && entry.streamedSize() > 0) {
        pending = std::move(made);
        return {};
    }
    return complete(made);
}

Result<void> PVNEntryWriter::State::writeAll(PendingFile& file, std::uint64_t offset,
                                             std::string_view bytes) {
    return writeAllAt(file.descriptor.get(), offset, bytes, file.entry.path);
}

Result<void> PVNEntryWriter::State::abandon(PendingFile& file, const Error& error) {
    file.descriptor.reset();
    ::unlinkat(file.spot.folder, file.spot.name.c_str(), 0);
    return fail(error);
}

Result<void> PVNEntryWriter::State::complete(PendingFile& file) {
    return completeFile(file.entry, file.descriptor);
}

Result<void> PVNEntryWriter::State::completeFile(const PVNCopyEntry& entry,
                                                 FileDescriptor& descriptor) {
    auto metadata = adoptMetadata(files::Node{descriptor.get(), {}}, entry);
    if (!metadata)
        return fail(metadata.error());
    finished(entry.path, files::Type::File, entry.size, descriptor.get(), {});
    descriptor.reset();
    return {};
}

Result<void> PVNEntryWriter::State::abandonPending(std::string_view why) {
    PendingFile file = std::move(*pending);
    pending.reset();
    if (file.discarding)
        return {};
    const Error error(PlatformError::Malformed, std::string(why));
    (void)abandon(file, error);
    return entryFailed(file.entry.path, error);
}

Result<void> PVNEntryWriter::State::writeData(std::uint64_t offset, std::string_view bytes) {
    // Data for no file, or past its extents, ends nothing but that file.
    if (!pending)
        return {};
    PendingFile& file = *pending;
    const std::uint64_t expected = file.entry.streamedSize();
    const bool fits =
        std::any_of(file.entry.extents.begin(), file.entry.extents.end(), [&](const auto& extent) {
            return offset >= extent.first && bytes.size() <= extent.second &&
                   offset - extent.first <= extent.second - bytes.size();
        });
    if (!fits || bytes.size() > expected - file.received)
        return abandonPending("Contents outside the file's extents");
    file.received += bytes.size();
    if (!file.discarding) {
        if (auto written = writeAll(file, offset, bytes); !written) {
            file.discarding = true;
            file.descriptor.reset();
            ::unlinkat(file.spot.folder, file.spot.name.c_str(), 0);
            TRY(entryFailed(file.entry.path, written.error()));
        } else {
            writeback->wrote(bytes.size());
            if (callbacks.onProgress) {
                // The writers report finished files meanwhile, to the same counts.
                std::lock_guard lock(reporting);
                callbacks.onProgress(file.entry.path, file.received);
            }
        }
    }
    if (file.received < expected)
        return {};
    PendingFile done = std::move(*pending);
    pending.reset();
    if (done.discarding)
        return {};
    if (auto completed = complete(done); !completed)
        return entryFailed(done.entry.path, completed.error());
    return {};
}

} // namespace portavo
