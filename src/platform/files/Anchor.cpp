/*
 * Keeps one table of the folders that stand in for paths, and splits a path into the anchor that
 * holds it and the rest below. Constructing an anchor adds its entry, and destroying it removes
 * the entry again. A lookup takes a shared pointer out of the table, so the entry and its open
 * descriptor outlive an anchor that goes away meanwhile.
 */
#include "platform/files/Anchor.h"

#include "platform/base/Guarded.h"
#include "platform/files/AnchorTable.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace portavo::files {
namespace {

using Table = std::vector<std::shared_ptr<const Anchor::Entry>>;

/// A walk holds a descriptor for each level, so the usual 1024 would limit its depth.
void raiseDescriptorLimit() {
    constexpr rlim_t wanted = 1 << 20;
    rlimit limit{wanted, wanted};
    // Raising the hard limit needs privilege. Where that fails, the soft limit goes up to the hard
    // limit in force.
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0 && ::getrlimit(RLIMIT_NOFILE, &limit) == 0) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

Guarded<Table>& table() {
    // Never deleted, so an anchor destroyed during static destruction still finds its table. The
    // limit is raised once, on first use.
    static auto& anchors = *[] {
        raiseDescriptorLimit();
        return new Guarded<Table>;
    }();
    return anchors;
}

} // namespace

Anchor::Anchor(std::shared_ptr<const Entry> entry) : m_entry(std::move(entry)) {
    table().with([&](Table& anchors) { anchors.push_back(m_entry); });
}

Anchor& Anchor::operator=(Anchor&& other) noexcept {
    // The local takes the old entry, and its destructor removes that from the table on return. The
    // entry taken over keeps its place there, which decides between anchors at the same path.
    const Anchor former(std::move(*this));
    m_entry = std::move(other.m_entry);
    return *this;
}

Anchor::~Anchor() {
    if (m_entry)
        table().with([&](Table& anchors) { std::erase(anchors, m_entry); });
}

Result<Anchor> Anchor::create(const Path& path, const HostPath& folder, Access access) {
    FileDescriptor descriptor(::open(folder.bytes.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!descriptor)
        return lastError("open", folder.bytes);
    return Anchor(std::make_shared<Entry>(path.asFolder(), std::move(descriptor), access));
}

Result<Anchor> Anchor::confine(const Path& folder, Access access) {
    // An earlier confinement of the same folder may stand on a volume that has gone since.
    const Anchored start = TRY(findAnchorToConfine(folder.asFolder()));
    // Below a read-only anchor the confinement is read-only too, whatever was asked for.
    if (start.anchor->access == Access::ReadOnly)
        access = Access::ReadOnly;
    const FileDescriptor item = TRY(resolve(start, Intent::Read));
    FileDescriptor descriptor(::openat(item.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!descriptor)
        return lastError("open", folder.string());
    return Anchor(std::make_shared<Entry>(folder.asFolder(), std::move(descriptor), access, true));
}

const Path& Anchor::path() const {
    return m_entry->path;
}

namespace {

Result<Anchored> findAnchorOf(const Path& path, Intent intent, bool passingConfinementOfPath) {
    if (!path.isAbsolute() || path.string().contains('\0'))
        return fail(Error::posix(EINVAL, "resolve " + path.string()));

    auto anchor = table().with([&](const Table& anchors) {
        Table::value_type longest;
        for (const auto& candidate : anchors) {
            if (passingConfinementOfPath && candidate->isConfinement &&
                candidate->path.isSameAs(path))
                continue;
            // Picks the deepest anchor: for "/a/b/c" with anchors at "/" and "/a/b/", the second
            // wins. Equal paths pass the test as well, so a later entry replaces an earlier one.
            if (path.isAtOrBelow(candidate->path) &&
                (!longest || candidate->path.isAtOrBelow(longest->path)))
                longest = candidate;
        }
        return longest;
    });
    if (!anchor)
        return fail(Error::posix(ENOENT, "resolve " + path.string()));
    if (intent == Intent::Write && anchor->access == Anchor::Access::ReadOnly)
        return fail(Error::posix(EROFS, "change " + path.string()));
    // Reads the anchor's path, so it has to come before the move below.
    Path rest = *path.relativeTo(anchor->path);
    return Anchored{std::move(anchor), std::move(rest)};
}

} // namespace

Result<Anchored> findAnchor(const Path& path, Intent intent) {
    return findAnchorOf(path, intent, false);
}

Result<Anchored> findAnchorToConfine(const Path& path) {
    return findAnchorOf(path, Intent::Read, true);
}

Result<Path> anchorOf(const Path& path) {
    return TRY(findAnchor(path, Intent::Read)).anchor->path;
}

Result<HostPath> hostPath(const Path& path) {
    const auto resolved = resolveLinks(path);
    if (resolved) {
        const auto [anchor, rest] = TRY(findAnchor(*resolved, Intent::Read));
        const HostPath top(TRY(readLinkAt(AT_FDCWD, procPath(anchor->folder.get(), ""))));
        return top / rest.withoutTrailingSlash().string();
    }
    // A dangling link is refused: the host would follow it out of the anchor.
    if (!resolved.error().isPosix(ENOENT) || !Path::isComponent(path.name()) || isPresent(path))
        return fail(resolved.error());
    // For "/a/new" with only "/a" present, this resolves "/a" and appends "new". Each further
    // missing level recurses once more.
    return TRY(hostPath(path.parent())) / path.name();
}

} // namespace portavo::files
