/*
 * Packs a file or a tree into a gzip-compressed cpio archive with libarchive, and unpacks such an
 * archive again. Writing walks the source and emits for each item a header, its contents and, if
 * it has attributes, a second member holding them as a property list. Extraction handles members
 * in archive order and checks each name, and the folders on its way, before touching the disk.
 * Owners, modes and times of folders wait until the last member is unpacked, so finish() must
 * follow the final unpack().
 */
#include "platform/files/CpioArchive.h"

#include "platform/base/Format.h"
#include "platform/base/values/PropertyList.h"
#include "platform/files/Attributes.h"
#include "platform/files/File.h"
#include "platform/files/Files.h"
#include "platform/files/Walker.h"

#include <archive.h>
#include <archive_entry.h>

#include <cerrno>
#include <ranges>
#include <sys/stat.h>

namespace portavo::files::cpio {
namespace {

using Writer = std::unique_ptr<struct archive, decltype(&archive_write_free)>;
using Reader = std::unique_ptr<struct archive, decltype(&archive_read_free)>;
using Entry = std::unique_ptr<struct archive_entry, decltype(&archive_entry_free)>;

// 262144 bytes: the buffer for copying contents in both directions, and the block size for reading
// an archive.
constexpr std::size_t chunkSize = 256 << 10;
/// An item's attributes are small; anything larger is no member of ours.
constexpr la_int64_t attributesLimit = 16 << 20;

// libarchive's own error numbers need not be errno values and may be zero or negative; those
// become EIO. The text may be null as well, so it has a fallback.
Error archiveError(struct archive* archive, std::string_view context) {
    const int number = archive_errno(archive);
    const char* text = archive_error_string(archive);
    return Error::posix(number > 0 ? number : EIO,
                        fmt::format("{}: {}", context, text ? text : "archive failure"));
}

// write() passes on files, folders and links only, so the default stands for a plain file.
unsigned typeBits(Type type) {
    switch (type) {
    case Type::Folder:
        return AE_IFDIR;
    case Type::Link:
        return AE_IFLNK;
    default:
        return AE_IFREG;
    }
}

constexpr std::string_view attributesSuffix = ".attributes";

/// The member that holds the attributes of the member `name`. The suffix keeps a folder's own
/// member apart from the folder that holds its contents' members.
std::string attributesMember(std::string_view name) {
    // "./a/b" gives ".portavo-attributes/a/b.attributes", and the top folder "." gives
    // ".portavo-attributes/.attributes". unpack() reverses this, so the two have to change
    // together.
    if (name.starts_with("./"))
        name.remove_prefix(2);
    else if (name == ".")
        name = "";
    return fmt::format("{}/{}{}", attributesFolder, name, attributesSuffix);
}

class ArchiveWriter {
public:
    ArchiveWriter(const Path& archive, File file)
        : m_archive(archive),
          m_file(std::move(file)),
          m_writer(archive_write_new(), archive_write_free) {}

    Result<void> open() {
        // The format and the filter must be set before the archive is opened on the descriptor.
        if (archive_write_set_format_cpio_newc(m_writer.get()) != ARCHIVE_OK ||
            archive_write_add_filter_gzip(m_writer.get()) != ARCHIVE_OK ||
            archive_write_open_fd(m_writer.get(), m_file.descriptor()) != ARCHIVE_OK)
            return fail(archiveError(m_writer.get(), fmt::format("write {}", m_archive)));
        return {};
    }

    Result<void> add(const Path& item, const std::string& name, const Status& status) {
        const Entry entry(archive_entry_new(), archive_entry_free);
        archive_entry_set_pathname(entry.get(), name.c_str());
        // The type comes from typeBits() alone; the mask keeps the permission, set-ID and sticky
        // bits.
        archive_entry_set_mode(entry.get(), typeBits(status.type) | (status.mode & 07777));
        archive_entry_set_uid(entry.get(), status.owner.user);
        archive_entry_set_gid(entry.get(), status.owner.group);
        archive_entry_set_mtime(entry.get(), status.modified.seconds, status.modified.nanoseconds);
        // A file with several hard links still says 1, as each of its names is stored with full
        // contents and no reader should look for a partner.
        archive_entry_set_nlink(entry.get(), status.isFolder() ? 2 : 1);
        std::string destination;
        if (status.isLink()) {
            destination = TRY(readLink(item));
            archive_entry_set_symlink(entry.get(), destination.c_str());
        }
        // A link's destination travels in the entry itself, so only a file announces data to
        // follow.
        archive_entry_set_size(entry.get(),
                               status.isFile() ? static_cast<la_int64_t>(status.size) : 0);
        TRY(writeHeader(entry.get()));
        // Data belongs to the header written last, so the contents must be complete before the
        // attributes' member begins.
        if (status.isFile())
            TRY(writeContents(item, status.size));
        return addAttributes(item, name);
    }

    Result<void> close() {
        // Closing writes the end of the archive and flushes the compressor, so the sync has to
        // come after it. Without this call a failure in those last bytes would go unreported.
        if (archive_write_close(m_writer.get()) != ARCHIVE_OK)
            return fail(archiveError(m_writer.get(), fmt::format("write {}", m_archive)));
        return m_file.sync();
    }

private:
    Result<void> writeHeader(struct archive_entry* entry) {
        if (archive_write_header(m_writer.get(), entry) != ARCHIVE_OK)
            return fail(archiveError(m_writer.get(), fmt::format("write {}", m_archive)));
        return {};
    }

    Result<void> writeData(std::string_view bytes) {
        // A short count is treated as a failure too, since the header has already promised the
        // full size.
        if (archive_write_data(m_writer.get(), bytes.data(), bytes.size()) !=
            static_cast<la_ssize_t>(bytes.size()))
            return fail(archiveError(m_writer.get(), fmt::format("write {}", m_archive)));
        return {};
    }

    /// Exactly the size in the header: a file that changes meanwhile is cut or padded with zeros.
    Result<void> writeContents(const Path& item, std::uint64_t size) {
        File input = TRY(File::openForReading(item));
        std::vector<char> buffer(chunkSize);
        std::uint64_t left = size;
        while (left > 0) {
            // Never asks for more than is left, which cuts off a file that has grown. With 600 KiB
            // in the header and 300 KiB still in the file, the reads give at most 256 KiB each
            // until the end, and the loop below adds 300 KiB of zeros as 256 and 44.
            const std::size_t read = TRY(input.read(std::span(buffer).first(
                static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size())))));
            if (read == 0)
                break;
            TRY(writeData(std::string_view(buffer.data(), read)));
            left -= read;
        }
        const std::vector<char> zeros(chunkSize, 0);
        while (left > 0) {
            const std::size_t part =
                static_cast<std::size_t>(std::min<std::uint64_t>(left, zeros.size()));
            TRY(writeData(std::string_view(zeros.data(), part)));
            left -= part;
        }
        return {};
    }

    Result<void> addAttributes(const Path& item, const std::string& name) {
        const std::vector<std::string> names = TRY(attributeNames(item));
        if (names.empty())
            return {};
        Dictionary attributes;
        for (const std::string& key : names) {
            Result<std::string> value = attribute(item, key);
            // The attribute was removed between listing and reading. Any other failure ends the
            // archive, so that no attribute is lost unnoticed.
            if (!value && value.error().isPosix(ENODATA))
                continue;
            attributes.emplace(key, Data{TRY(std::move(value))});
        }
        const std::string list = TRY(plist::serialize(Value(std::move(attributes))));
        const Entry entry(archive_entry_new(), archive_entry_free);
        const std::string member = attributesMember(name);
        archive_entry_set_pathname(entry.get(), member.c_str());
        archive_entry_set_mode(entry.get(), AE_IFREG | 0600);
        archive_entry_set_nlink(entry.get(), 1);
        // The list is serialized in full beforehand because the header needs its exact size.
        archive_entry_set_size(entry.get(), static_cast<la_int64_t>(list.size()));
        TRY(writeHeader(entry.get()));
        return writeData(list);
    }

    Path m_archive;
    // Declared before m_writer and so destroyed after it: freeing a writer that was not closed may
    // still use the descriptor.
    File m_file;
    Writer m_writer;
};

/// The archive's name for an entry of the walk below `top`.
std::string memberName(const Path& top, bool topIsFolder, const Walker::Entry& entry) {
    // A single file goes by its bare name. Below the folder "/x/src", the entry "/x/src/a/"
    // becomes "./a", and the folder itself, with nothing left over, becomes ".".
    if (!topIsFolder)
        return top.name();
    const Path relative = entry.path.withoutTrailingSlash().relativeTo(top).value_or(Path());
    return relative.empty() ? std::string(".") : "./" + relative.string();
}

/// Whether the member's name, without "./", is made of usable components. Empty for ".".
std::optional<std::vector<std::string>> componentsOf(std::string_view name) {
    // The empty list stands for the destination itself, while nullopt means that the name is
    // refused.
    if (name == "." || name == "./")
        return std::vector<std::string>();
    if (name.starts_with("./"))
        name.remove_prefix(2);
    // Checked after "./" is gone, so ".//etc" is refused like "/etc".
    if (name.empty() || name.starts_with('/'))
        return std::nullopt;
    std::vector<std::string> components;
    for (const auto part : std::views::split(name, '/')) {
        const std::string_view component(part.begin(), part.end());
        // Doubled and trailing slashes are dropped: "a//b/" gives "a" and "b".
        if (component.empty())
            continue;
        if (!Path::isComponent(component))
            return std::nullopt;
        components.emplace_back(component);
    }
    if (components.empty())
        return std::nullopt;
    return components;
}

Error refused(std::string_view member) {
    return Error::posix(EPERM,
                        fmt::format("unpack the member \"{}\": it leaves its folder", member));
}

class ArchiveExtractor {
public:
    explicit ArchiveExtractor(const Path& destination) : m_destination(destination.asFolder()) {}

    /// The place of a member inside the destination, after checking that every folder on the way
    /// is a real folder there: no link, nothing else.
    Result<Path> place(std::string_view member, const std::vector<std::string>& components) const {
        Path path = m_destination;
        // Stops before the last component, which unpack() judges by the member's type. For "a/b/c"
        // it checks "a" and "a/b". A missing folder is refused too, so a folder's member has to
        // precede its contents unless the destination already has that folder.
        for (std::size_t index = 0; index + 1 < components.size(); ++index) {
            path = (path / Path(components[index])).asFolder();
            const Result<Status> status = files::status(path);
            if (!status || !status->isFolder())
                return fail(refused(member));
        }
        return components.empty() ? m_destination : path / Path(components.back());
    }

    Result<void> unpack(struct archive* reader, struct archive_entry* entry) {
        // A member without a readable name becomes "", which componentsOf() refuses.
        const std::string member =
            archive_entry_pathname(entry) ? archive_entry_pathname(entry) : "";
        std::string_view name = member;
        if (name.starts_with("./"))
            name.remove_prefix(2);
        const bool isAttributes = name.starts_with(std::string(attributesFolder) + "/");
        if (isAttributes) {
            // The array's size counts its terminating zero, which makes up for the "/": 19
            // characters and 1 give the 20 to remove. ".portavo-attributes/a/b.attributes" ends up
            // as "a/b".
            name.remove_prefix(sizeof attributesFolder);
            if (!name.ends_with(attributesSuffix))
                return fail(refused(member));
            name.remove_suffix(attributesSuffix.size());
            // What remains of ".portavo-attributes/.attributes", the member for the top folder.
            if (name.empty())
                name = ".";
        }
        const auto components = componentsOf(name);
        if (!components)
            return fail(refused(member));
        const Path path = TRY(place(member, *components));
        // Must come before the switch: these members are regular files by type and would otherwise
        // be unpacked as such. The name was checked like any other, so attributes are bound by the
        // same rules as contents.
        if (isAttributes)
            return applyAttributes(reader, entry, member, path);

        const unsigned mode = archive_entry_mode(entry);
        const Status status{
            .mode = mode & 07777,
            .owner = {static_cast<std::uint32_t>(archive_entry_uid(entry)),
                      static_cast<std::uint32_t>(archive_entry_gid(entry))},
            .modified = {archive_entry_mtime(entry),
                         static_cast<std::uint32_t>(archive_entry_mtime_nsec(entry))}};
        const Result<Status> existing = files::status(path);
        switch (mode & AE_IFMT) {
        case AE_IFDIR:
            // An existing folder is kept and filled further. A new one starts with 0700, so that
            // its contents can be written whatever its final mode.
            if (!existing)
                TRY(createFolder(path.asFolder(), 0700));
            else if (!existing->isFolder())
                return fail(Error::posix(EEXIST, fmt::format("unpack {}", path)));
            m_folders.push_back({path.asFolder(), status});
            return {};
        case AE_IFLNK:
            if (existing && existing->isFolder())
                return fail(Error::posix(EISDIR, fmt::format("unpack {}", path)));
            // Anything but a folder makes way, as a link cannot be created over an existing name.
            TRY(removeIfPresent(path));
            TRY(createLink(path, archive_entry_symlink(entry) ? archive_entry_symlink(entry) : ""));
            TRY(setOwner(path, status.owner));
            // The archive holds one time for each item, so it serves as both.
            return setTimes(path, status.modified, status.modified);
        case AE_IFREG:
            if (existing && existing->isFolder())
                return fail(Error::posix(EISDIR, fmt::format("unpack {}", path)));
            // Starting with a new file leaves the old one's contents alone where it has another
            // hard link.
            TRY(removeIfPresent(path));
            TRY(writeContents(reader, path));
            // Owner before mode, since Linux can clear the set-ID bits on a change of owner. The
            // times follow the contents, because writing would change them. The file's attributes
            // come with a later member; a change of owner after them would drop a file capability.
            TRY(setOwner(path, status.owner));
            TRY(setMode(path, status.mode));
            return setTimes(path, status.modified, status.modified);
        default:
            // Not something that this writer makes; another writer's device or pipe is skipped.
            return {};
        }
    }

    /// Folders get their modes and times last, as writing into them changes the times and a
    /// read-only mode would keep their contents out.
    Result<void> finish() {
        // Goes backwards, so a folder recorded after its parent is finished first: ".", "./a",
        // "./a/b" are handled as "./a/b", "./a", ".". The other way round, a parent's final mode
        // could block the way to its subfolders.
        for (auto folder = m_folders.rbegin(); folder != m_folders.rend(); ++folder) {
            TRY(setOwner(folder->path, folder->status.owner));
            TRY(setMode(folder->path, folder->status.mode));
            TRY(setTimes(folder->path, folder->status.modified, folder->status.modified));
        }
        return {};
    }

private:
    // A folder whose final owner, mode and times are still to be set by finish().
    struct Folder {
        Path path;
        Status status;
    };

    static Result<void> writeContents(struct archive* reader, const Path& path) {
        // Only the owner has access while the contents arrive; the archive's mode is set once the
        // file is complete.
        File output = TRY(File::create(path, 0600));
        std::vector<char> buffer(chunkSize);
        while (true) {
            const la_ssize_t read = archive_read_data(reader, buffer.data(), buffer.size());
            if (read < 0)
                return fail(archiveError(reader, fmt::format("unpack {}", path)));
            // Zero marks the end of this member's data, not of the archive.
            if (read == 0)
                return {};
            TRY(output.write(std::string_view(buffer.data(), static_cast<std::size_t>(read))));
        }
    }

    static Result<void> applyAttributes(struct archive* reader, struct archive_entry* entry,
                                        std::string_view member, const Path& path) {
        const la_int64_t size = archive_entry_size(entry);
        // Checked before the string is allocated, as the size is just a number in the archive. The
        // limit is 16 MiB, and a list of exactly that size still passes.
        if (size < 0 || size > attributesLimit)
            return fail(Error::posix(EFBIG, fmt::format("unpack the member \"{}\"", member)));
        std::string list(static_cast<std::size_t>(size), '\0');
        // A member that ends before its announced size fails here and never reaches the parser.
        if (archive_read_data(reader, list.data(), list.size()) !=
            static_cast<la_ssize_t>(list.size()))
            return fail(archiveError(reader, fmt::format("unpack the member \"{}\"", member)));
        const Value attributes = TRY(plist::parse(list));
        if (!attributes.is(Value::Kind::Dictionary))
            return fail(Error::posix(EINVAL, fmt::format("unpack the member \"{}\"", member)));
        for (const auto& [key, value] : attributes.dictionary()) {
            // Values that are not bytes are passed over. Attributes the item already has but the
            // list does not name stay as they are.
            if (const std::optional<Data> bytes = value.asData())
                TRY(setAttribute(path, key, bytes->bytes));
        }
        return {};
    }

    Path m_destination;
    std::vector<Folder> m_folders;
};

} // namespace

Result<void> write(const Path& source, const Path& archive, unsigned mode) {
    // Comes before the removal, so a missing source leaves an earlier archive in place. After that
    // the earlier one is gone, even if writing fails.
    const Status top = TRY(status(source));
    TRY(removeIfPresent(archive));
    ArchiveWriter writer(archive, TRY(File::create(archive, mode)));
    TRY(writer.open());
    const Path start = top.isFolder() ? source.asFolder() : source;
    Walker walker(start);
    while (const Walker::Entry* entry = walker.next()) {
        // The folder was added when the walk entered it; leaving it can only bring an error.
        if (entry->visit == Walker::Visit::LeaveFolder) {
            if (entry->error)
                return fail(*entry->error);
            continue;
        }
        if (entry->error)
            return fail(*entry->error);
        // Only directly below the top would the name collide with the attributes' members. Deeper
        // down, as in "./a/.portavo-attributes", it is an ordinary name, since unpack() looks at
        // the start of the path alone.
        if (entry->depth == 1 && entry->name == attributesFolder)
            return fail(Error::posix(
                EEXIST, fmt::format("archive {}: it holds \"{}\"", source, attributesFolder)));
        const Type type = entry->status.type;
        if (type != Type::File && type != Type::Folder && type != Type::Link)
            continue;
        TRY(writer.add(entry->path,
                       memberName(start.withoutTrailingSlash(), top.isFolder(), *entry),
                       entry->status));
    }
    return writer.close();
}

Result<void> extract(const Path& archive, const Path& destination) {
    // Declared before the reader, so the descriptor stays open until the reader has been freed.
    File input = TRY(File::openForReading(archive));
    const Reader reader(archive_read_new(), archive_read_free);
    // Just this format and this filter are enabled, so an archive of another kind, such as tar, is
    // not recognized.
    archive_read_support_format_cpio(reader.get());
    archive_read_support_filter_gzip(reader.get());
    if (archive_read_open_fd(reader.get(), input.descriptor(), chunkSize) != ARCHIVE_OK)
        return fail(archiveError(reader.get(), fmt::format("read {}", archive)));
    if (!exists(destination))
        TRY(createFolders(destination.asFolder()));
    ArchiveExtractor extractor(destination);
    while (true) {
        struct archive_entry* entry = nullptr;
        const int status = archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF)
            break;
        // Warnings count as failures as well: whatever is not exactly ARCHIVE_OK stops the
        // unpacking.
        if (status != ARCHIVE_OK)
            return fail(archiveError(reader.get(), fmt::format("read {}", archive)));
        TRY(extractor.unpack(reader.get(), entry));
    }
    // Reached only when every member was unpacked. After an earlier failure, folders made on the
    // way keep their 0700.
    return extractor.finish();
}

} // namespace portavo::files::cpio
