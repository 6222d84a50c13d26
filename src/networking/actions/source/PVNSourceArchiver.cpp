/*
 * Streams an item of the source as batches of entries, with a file's data inside its entry, right
 * behind it on the same stream, or left for the target to fetch by ranges. Archiver walks the tree
 * once: run() takes each entry from the walker, send() leaves it out or describes it, add()
 * collects it and flush() sends the batch. A batch must be flushed before file data follows, so
 * that the target knows the file first. streamRange() serves one range of one file, which it opens
 * anew, and shares sendData() with the walk.
 */
#include "networking/actions/source/PVNSourceArchiver.h"

#include "networking/PVNStream.h"
#include "networking/actions/PVNActionMessage.h"
#include "networking/actions/PVNCopyEntry.h"
#include "networking/actions/PVNFileRangeAction.h"
#include "platform/files/Metadata.h"
#include "platform/files/Resolve.h"
#include "platform/files/Walker.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <map>

namespace portavo {
namespace {

using Tag = PVNActionMessage::Tag;

// One walk for one request. It keeps references to the stream and the request, so both must
// outlive it, and run() uses up the walker, so it is called once.
class Archiver {
public:
    Archiver(PVNStream& stream, const PVNSourceArchiver::Request& request)
        : m_stream(stream), m_request(request), m_walker(request.item) {}

    // Ends with an empty answer after the last batch, with "Missing" if the item itself does not
    // exist, or with a refusal if it is withheld. An item below that cannot be read becomes an
    // entry with its error and the walk goes on; a failure to send ends it.
    Result<void> run() {
        while (const files::Walker::Entry* entry = m_walker.next()) {
            // Checked for each entry, as those that are left out or only batched send nothing and
            // would not notice a closed stream.
            if (!m_stream.isOpen())
                return fail(Error(PVNStreamErrorDomain, PVNStreamError::Closed));
            if (entry->depth == 0 && entry->error && entry->error->isPosix(ENOENT))
                return answer(Dictionary{{"Missing", true}});
            // Judged once it is open, so that no swap of a name meanwhile can pass it by.
            if (entry->depth == 0 && !entry->error &&
                m_request.withholding.holds(m_walker.folderDescriptor(), entry->status))
                return PVNActionMessage::sendRefusal(m_stream, PVNSourceRoot::withheldRefusal);
            TRY(send(*entry));
        }
        // The last batch is usually still waiting here, and the answer has to come after every
        // entry.
        TRY(flush());
        return answer(Dictionary{});
    }

private:
    // The path below the copied item, and empty for the item itself: with the item "/data/a", the
    // entry "/data/a/b/c" becomes "b/c".
    std::string relativePath(const files::Walker::Entry& entry) const {
        if (entry.depth == 0)
            return {};
        return entry.path.relativeTo(m_request.item)
            .value_or(Path(entry.name))
            .withoutTrailingSlash()
            .string();
    }

    // An excluded "Cache/" matches only a folder of that name, while "Cache" matches a file or a
    // folder. The item itself has an empty path and is never excluded.
    bool isExcluded(const std::string& path, bool isFolder) const {
        const auto& excluded = m_request.excludedPaths;
        return !path.empty() &&
               (excluded.contains(path) || (isFolder && excluded.contains(path + "/")));
    }

    // A position equal to resumeAfter counts as reached too. Without resumeAfter nothing does.
    bool reachedTarget(const std::string& path) const {
        return m_request.resumeAfter && PVNCopyPosition::of(path, false) <= *m_request.resumeAfter;
    }

    Result<void> send(const files::Walker::Entry& entry) {
        const std::string path = relativePath(entry);
        if (entry.visit == files::Walker::Visit::LeaveFolder) {
            // The target was never told of a skipped folder, so the visit that leaves it must not
            // reach the target either.
            if (m_skippedFolders.contains(path)) {
                m_skippedFolders.erase(path);
                return {};
            }
            PVNCopyEntry leave{.path = path, .leave = true};
            if (entry.error)
                leave.error = entry.error->description();
            return add(leave);
        }
        const bool isFolder = entry.visit == files::Walker::Visit::EnterFolder;
        const auto& withholding = m_request.withholding;
        const bool isWithheld = isFolder ? withholding.isWithheldFolder(entry.status)
                                         : withholding.isWithheldFile(entry.status);
        // Tested before the entry's error, so that an item that is left out is not reported as
        // unreadable.
        if (isExcluded(path, isFolder) || isWithheld || entry.status.type == files::Type::Socket) {
            if (isFolder) {
                m_walker.skipContents();
                m_skippedFolders.insert(path);
            }
            return {};
        }
        if (entry.error)
            return add(PVNCopyEntry{.path = path, .error = entry.error->description()});

        PVNCopyEntry item = describe(entry, path);
        // Other names of a file that reached the target still link to it.
        const bool isLinked = !isFolder && entry.status.linkCount > 1;
        if (isLinked) {
            // The first name met gets the data and later ones link to it: if "a" and "b" are one
            // file, "b" goes out with hardLinkTo "a". On a resume after "a", its name is still
            // recorded here although it is not sent again.
            auto [first, isNew] = m_linkedFiles.try_emplace(entry.status.identity, path);
            if (!isNew)
                item.hardLinkTo = first->second;
        }
        // Folders go out again on a resume; only what is not a folder is left out.
        if (!isFolder && reachedTarget(path))
            return {};
        if (item.hardLinkTo || item.type != files::Type::File)
            return add(item);
        return sendFile(entry, std::move(item));
    }

    // Reads everything by name within the walker's open folder. An attribute that cannot be read
    // is left out and does not fail the item, and the size is 0 for anything but a file.
    PVNCopyEntry describe(const files::Walker::Entry& entry, const std::string& path) {
        PVNCopyEntry item{.path = path};
        item.type = entry.status.type;
        item.mode = entry.status.mode;
        item.owner = entry.status.owner;
        item.accessed = entry.status.accessed;
        item.modified = entry.status.modified;
        item.size = entry.status.isFile() ? entry.status.size : 0;
        const files::Node node{m_walker.folderDescriptor(), entry.name};
        if (auto names = node.attributeNames()) {
            for (const std::string& name : *names)
                if (auto value = node.attribute(name))
                    item.attributes.emplace_back(name, std::move(*value));
        }
        if (item.type == files::Type::Device) {
            // A link that has taken the device's place meanwhile is not followed.
            struct stat raw{};
            if (::fstatat(m_walker.folderDescriptor(), entry.name.c_str(), &raw,
                          AT_SYMLINK_NOFOLLOW) == 0) {
                item.device = raw.st_rdev;
                item.isBlockDevice = S_ISBLK(raw.st_mode);
            }
        }
        if (item.type == files::Type::Link)
            item.linkTarget =
                files::readLinkAt(m_walker.folderDescriptor(), entry.name).value_or("");
        return item;
    }

    // The size decides how the data travels. Up to inlineLimit it is part of the entry, which may
    // wait in the batch. Above that, it follows the entry extent by extent, unless the request
    // allows ranges and the size is over rangedLimit. A file that cannot be opened, or read for
    // its inline contents, goes out as its path and error alone.
    Result<void> sendFile(const files::Walker::Entry& entry, PVNCopyEntry item) {
        auto file = files::openAt(m_walker.folderDescriptor(), entry.name);
        if (!file)
            return add(PVNCopyEntry{.path = item.path, .error = file.error().description()});
        if (item.size <= PVNCopyEntry::inlineLimit) {
            std::string contents(item.size, '\0');
            const auto read = readAt(file->get(), 0, contents);
            if (!read)
                return add(PVNCopyEntry{.path = item.path, .error = read.error().description()});
            item.contents = std::move(contents);
            return add(item);
        }
        item.extents = extentsOf(file->get(), item.size);
        // The target fetches the data itself, on streams of their own, while this goes on.
        item.ranged = m_request.ranges && item.size > PVNCopyEntry::rangedLimit;
        TRY(add(item));
        // Left in the batch, the entry would reach the target after its own data.
        TRY(flush());
        if (item.ranged)
            return {};
        for (const auto& [start, length] : item.extents)
            if (TRY(sendData(m_stream, file->get(), start, length)))
                // The target gives up on the file when the next entry comes without the rest of
                // its data, and fails it alone.
                return {};
        return {};
    }

public:
    /// A file that shrinks meanwhile is sent with zeros, since the target already counts on the
    /// size it was told. A read that fails ends the data there and gives its error, for the
    /// caller to tell the target: zeros in place of what could not be read would pass for it.
    static Result<std::optional<Error>> sendData(PVNStream& stream, int file, std::uint64_t start,
                                                 std::uint64_t length) {
        // The data is read behind room for the message around it, and sent from there.
        std::string buffer(PVNActionMessage::dataHeadroom + PVNStream::preferredMessageSize, '\0');
        char* const data = buffer.data() + PVNActionMessage::dataHeadroom;
        for (std::uint64_t done = 0; done < length;) {
            const std::size_t chunk =
                std::min<std::uint64_t>(PVNStream::preferredMessageSize, length - done);
            if (auto read = readAt(file, start + done, {data, chunk}); !read)
                return std::optional<Error>(read.error());
            // The position sent is that in the file, not in the extent, so the target can place
            // each chunk and leave the holes between extents alone.
            TRY(PVNActionMessage::sendDataInPlace(
                stream, start + done, {buffer.data(), PVNActionMessage::dataHeadroom + chunk}));
            done += chunk;
        }
        return std::optional<Error>();
    }

private:
    /// Fills the buffer, with zeros past the end of the file.
    static Result<void> readAt(int file, std::uint64_t offset, std::span<char> buffer) {
        std::size_t filled = 0;
        // One read may return less than was asked for, so this goes on until the buffer is full or
        // the file ends.
        while (filled < buffer.size()) {
            const ssize_t got = ::pread(file, buffer.data() + filled, buffer.size() - filled,
                                        static_cast<off_t>(offset + filled));
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                return fail(Error::posix(errno, "read"));
            // With a buffer of 10 bytes and 6 left in the file, the first read gives 6, the next
            // gives 0, and the last 4 bytes become zeros.
            if (got == 0) {
                std::fill(buffer.begin() + static_cast<std::ptrdiff_t>(filled), buffer.end(), '\0');
                break;
            }
            filled += static_cast<std::size_t>(got);
        }
        return {};
    }

    /// The ranges that hold data; the whole file where holes cannot be found.
    static std::vector<std::pair<std::uint64_t, std::uint64_t>> extentsOf(int file,
                                                                          std::uint64_t size) {
        // A file of 12288 bytes with a hole from 4096 to 8192 gives {0, 4096} and {8192, 4096},
        // each a start and a length.
        std::vector<std::pair<std::uint64_t, std::uint64_t>> extents;
        off_t offset = 0;
        while (static_cast<std::uint64_t>(offset) < size) {
            const off_t data = ::lseek(file, offset, SEEK_DATA);
            if (data < 0) {
                // No data lies past the offset, so the rest is a hole. A file that is one hole
                // gives no extents at all.
                if (errno == ENXIO)
                    break;
                return {{0, size}};
            }
            off_t hole = ::lseek(file, data, SEEK_HOLE);
            if (hole < 0)
                return {{0, size}};
            // The file may have grown since its size was taken, and the target counts on that
            // size. If the data found starts beyond it, the end now lies before the start, nothing
            // is added and the loop ends.
            hole = std::min<off_t>(hole, static_cast<off_t>(size));
            if (hole > data)
                extents.emplace_back(data, hole - data);
            offset = hole;
        }
        return extents;
    }

    // The count is an estimate that leaves out attributes and extents. It is compared after the
    // entry is added, so a batch can exceed the preferred size.
    Result<void> add(const PVNCopyEntry& entry) {
        m_batchBytes += 128 + entry.path.size() + (entry.contents ? entry.contents->size() : 0);
        m_batch.push_back(entry.toValue());
        if (m_batchBytes >= PVNStream::preferredMessageSize)
            return flush();
        return {};
    }

    // Does nothing for an empty batch, so sendFile() may call it even if add() has just flushed.
    Result<void> flush() {
        if (m_batch.empty())
            return {};
        Array batch = std::exchange(m_batch, {});
        m_batchBytes = 0;
        return PVNActionMessage::sendValue(m_stream, Tag::Entries, std::move(batch));
    }

    // The code is 0 for a missing item too; only the result tells the two apart.
    Result<void> answer(Dictionary result) {
        return PVNActionMessage::sendValue(
            m_stream, Tag::Answer, Dictionary{{"ReturnCode", 0}, {"Result", std::move(result)}});
    }

    PVNStream& m_stream;
    const PVNSourceArchiver::Request& m_request;
    files::Walker m_walker;
    Array m_batch;
    std::size_t m_batchBytes = 0;
    // The path under which each file with several links was first met. Kept for the whole walk, as
    // another name can turn up in any later folder.
    std::map<files::Identity, std::string> m_linkedFiles;
    std::set<std::string> m_skippedFolders;
};

/// Only a file is opened, as opening a device can do things. None if the file is withheld, judged
/// by what was opened.
Result<std::optional<FileDescriptor>> openFileAt(int folder, const std::string& name,
                                                 const PVNSourceRoot::Withholding& withholding) {
    const files::Status found = TRY(files::statusAt(folder, name));
    if (!found.isFile())
        return fail(PlatformError::NotAllowed, "The range of something that is no file");
    FileDescriptor file = TRY(files::openAt(folder, name));
    // The name may stand for something else since the first look, so the open file is judged
    // again.
    const files::Status opened = TRY(files::statusAt(file.get(), {}));
    if (!opened.isFile())
        return fail(PlatformError::NotAllowed, "The range of something that is no file");
    if (withholding.holds(folder, opened))
        return std::optional<FileDescriptor>();
    return std::optional(std::move(file));
}

/// The file of a range, reached from the item as the copy's walk reached it: no link is followed
/// below the item, and the item itself is not followed either.
Result<std::optional<FileDescriptor>>
openFileOfRange(const PVNSourceArchiver::RangeRequest& request) {
    const files::Place place =
        TRY(files::locate(request.item.withoutTrailingSlash(), files::Intent::Read));
    // An empty path means that the item itself is the file.
    if (request.path.empty())
        return openFileAt(place.folder.get(), place.name, request.withholding);
    // The split drops nothing: "a//b" gives "a", an empty piece and "b", so each piece comes
    // before the check below.
    std::vector<std::string> components;
    for (std::size_t start = 0;;) {
        const std::size_t end = request.path.find('/', start);
        components.push_back(request.path.substr(start, end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    // All pieces are checked before any folder named by them is opened.
    for (const std::string& component : components)
        if (!Path::isComponent(component))
            return fail(PlatformError::NotAllowed, "A path that leaves the copied item");
    FileDescriptor folder = TRY(files::openFolderAt(place.folder.get(), place.name));
    // Stops before the last piece, which names the file: for "a/b/c" it opens "a", then "b" within
    // it, and leaves "c" to openFileAt().
    for (std::size_t index = 0; index + 1 < components.size(); ++index)
        folder = TRY(files::openFolderAt(folder.get(), components[index]));
    // The climb from the file's folder passes every folder on the way, and the item.
    return openFileAt(folder.get(), components.back(), request.withholding);
}

} // namespace

Result<void> PVNSourceArchiver::stream(PVNStream& stream, const Request& request) {
    return Archiver(stream, request).run();
}

Result<void> PVNSourceArchiver::streamRange(PVNStream& stream, const RangeRequest& request) {
    // Compares by subtraction, as offset plus length could wrap around: for a length of 10, the
    // offset may be at most the largest value less 10.
    if (request.length > PVNFileRangeAction::maximumLength ||
        request.offset > std::numeric_limits<std::uint64_t>::max() - request.length)
        return PVNActionMessage::sendRefusal(stream, "A range beyond what is served");
    auto file = openFileOfRange(request);
    if (!file)
        return PVNActionMessage::sendRefusal(
            stream,
            fmt::format("The file of the range cannot be read: {}", file.error().description()));
    // A failed open was handled above; an empty result here means that the file is withheld.
    if (!*file)
        return PVNActionMessage::sendRefusal(stream, PVNSourceRoot::withheldRefusal);
    // Chunks sent before a failed read have already gone out. The refusal then takes the place of
    // the answer and tells the target that the range is not complete.
    if (const auto unread =
            TRY(Archiver::sendData(stream, (*file)->get(), request.offset, request.length)))
        return PVNActionMessage::sendRefusal(
            stream, fmt::format("The file of the range cannot be read: {}", unread->description()));
    // Also reached when the file ended within the range, the remainder having been sent as zeros.
    return PVNActionMessage::sendValue(stream, Tag::Answer,
                                       Dictionary{{"ReturnCode", 0}, {"Result", Dictionary{}}});
}

} // namespace portavo
