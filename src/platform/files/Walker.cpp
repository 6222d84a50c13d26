/*
 * Walks a tree depth first and gives one entry per call of next(): a folder before its contents
 * and again after them, anything else once. The implementation keeps a stack of the folders that
 * it is in, and reaches items by name from the innermost one's descriptor. Each call overwrites
 * the one current entry, on which skipContents(), setOwner(), setMode() and remove() act.
 */
#include "platform/files/Walker.h"

#include "platform/files/Resolve.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

namespace portavo::files {

class Walker::Implementation {
public:
    Implementation(const Path& top, Options options) : m_options(options) {
        m_entry.path = top;
        m_entry.name = top.name();
    }

    const Entry* next() {
        if (!std::exchange(m_hasStarted, true)) {
            visitTop();
            return &m_entry;
        }
        // Going in waits for the call after the folder was given, so that skipContents() can still
        // keep the walk out.
        if (m_entry.visit == Visit::EnterFolder)
            descend();
        if (m_levels.empty())
            return nullptr;
        if (m_levels.back().unvisited.empty())
            ascend();
        else
            visitNextChild();
        return &m_entry;
    }

    void skipContents() { m_skipsContents = m_entry.visit == Visit::EnterFolder; }

    Node node() const {
        // Right both on entering and on leaving a folder: its own level is not yet pushed or
        // already popped, so the last level is its parent.
        return m_levels.empty() ? m_top.node() : Node{m_levels.back().folder.get(), m_entry.name};
    }

    Result<Node> nodeForWriting() const {
        if (!m_options.forWriting)
            return fail(Error::posix(EROFS, "change " + m_entry.path.string()));
        return node();
    }

    const Entry& entry() const { return m_entry; }

private:
    struct Level {
        /// As it will be given on leaving.
        Entry entry;
        FileDescriptor folder;
        /// The next one last.
        std::vector<FolderEntry> unvisited;
    };

    void visitTop() {
        auto place = locate(m_entry.path, m_options.forWriting ? Intent::Write : Intent::Read);
        if (!place) {
            m_entry.error = place.error();
            return;
        }
        m_top = std::move(*place);
        examine(m_top.folder.get(), m_top.name);
    }

    void visitNextChild() {
        Level& level = m_levels.back();
        std::string name = std::move(level.unvisited.back().name);
        level.unvisited.pop_back();
        // Members are set in this order, so `name` is read for the path before it is moved away. A
        // child of the top has depth 1.
        m_entry = {
            .path = level.entry.path / name, .name = std::move(name), .depth = m_levels.size()};
        examine(level.folder.get(), m_entry.name);
    }

    void examine(int folder, const std::string& name) {
        const auto status = statusAt(folder, name);
        if (!status) {
            m_entry.error = status.error();
            return;
        }
        m_entry.status = *status;
        if (status->isFolder()) {
            m_entry.visit = Visit::EnterFolder;
            m_entry.path = m_entry.path.asFolder();
        }
    }

    void descend() {
        Level level{m_entry};
        level.entry.visit = Visit::LeaveFolder;
        // A mount below the top is still given on entering and leaving, but with nothing in
        // between.
        const bool isOtherMount =
            m_entry.status.isMountRoot && m_entry.depth > 0 && !m_options.crossMounts;
        // The exchange stands first so that the flag is cleared even at a mount; left set, it
        // would hide the next folder's contents.
        if (!std::exchange(m_skipsContents, false) && !isOtherMount) {
            if (const auto listed = list(level); !listed)
                level.entry.error = listed.error();
        }
        // Pushed even when listing failed, so that LeaveFolder follows and carries the error.
        // list() has to run before, as node() goes by the last level.
        m_levels.push_back(std::move(level));
    }

    Result<void> list(Level& level) const {
        const Node folder = node();
        level.folder = TRY(openFolderAt(folder.descriptor, folder.name));
        level.unvisited = TRY(entriesOf(level.folder.get()));
        // Sorted backwards, since children are taken from the end: "c", "b", "a" is visited as
        // "a", "b", "c".
        std::ranges::sort(level.unvisited, std::greater(), &FolderEntry::name);
        return {};
    }

    void ascend() {
        m_entry = std::move(m_levels.back().entry);
        m_levels.pop_back();
    }

    const Options m_options;
    Place m_top;
    std::vector<Level> m_levels;
    Entry m_entry;
    bool m_hasStarted = false;
    bool m_skipsContents = false;
};

Walker::Walker(const Path& top) : Walker(top, {}) {}
Walker::Walker(const Path& top, Options options)
    : m_implementation(std::make_unique<Implementation>(top, options)) {}
Walker::Walker(Walker&&) noexcept = default;
Walker& Walker::operator=(Walker&&) noexcept = default;
Walker::~Walker() = default;

const Walker::Entry* Walker::next() {
    return m_implementation->next();
}

void Walker::skipContents() {
    m_implementation->skipContents();
}

Result<void> Walker::setOwner(Owner owner) {
    return TRY(m_implementation->nodeForWriting()).setOwner(owner);
}

Result<void> Walker::setMode(unsigned mode) {
    return TRY(m_implementation->nodeForWriting()).setMode(mode);
}

// A folder must be empty by now, so one with contents is removed on leaving it, not on entering.
Result<void> Walker::remove() {
    const Node node = TRY(m_implementation->nodeForWriting());
    const Entry& entry = m_implementation->entry();
    return check(
        ::unlinkat(node.descriptor, node.name.c_str(), entry.status.isFolder() ? AT_REMOVEDIR : 0),
        "remove", entry.path);
}

int Walker::folderDescriptor() const {
    // Still owned by the walk, which needs it for the folder's other items; callers must not close
    // it.
    return m_implementation->node().descriptor;
}

} // namespace portavo::files
