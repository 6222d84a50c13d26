/*
 * Builds a tree of awkward items on the old computer, copies it through the sandbox and checks
 * that it arrives unchanged except for translated owners. The tree is written through Folder and
 * read back into a Snapshot, a map from relative path to owner and facts, so that two trees can be
 * compared item by item. copyAndCompare() runs the whole sequence; the tests vary only the file
 * system of the source and the copier. Making devices, foreign owners and trusted attributes takes
 * root's privileges.
 */
#include "copy/CopyFixture.h"

#include "copy/PVSandboxTools.h"
#include "copy/network/PVCopyEngineNetworkCopier.h"
#include "networking/PVNetworkProtocol.h"
#include "platform/files/Anchor.h"
#include "platform/files/FileDescriptor.h"
#include "support/AccessControl.h"
#include "support/LoopbackStreams.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

// The tree is made and read back with plain system calls, so that no fault of the platform layer
// can hide itself.

namespace portavo::test {
namespace {

using files::Owner;

// Passes a result through, so that it can wrap a system call in place, and throws on a negative
// one. The default argument is evaluated at the call, so the exception names the line of the call
// that failed.
template <typename Number>
Number checked(Number result, std::source_location where = std::source_location::current()) {
    if (result < 0)
        throw std::system_error(errno, std::generic_category(), std::to_string(where.line()));
    return result;
}

/// An open folder, through which items at any depth have short paths.
class Folder {
public:
    explicit Folder(const std::string& path)
        : m_descriptor(checked(open(path.c_str(), O_RDONLY | O_DIRECTORY))) {}

    // The path goes through the open descriptor and stays short at any depth. It is valid only as
    // long as this Folder exists.
    std::string operator/(std::string_view name) const {
        return fmt::format("/proc/self/fd/{}/{}", m_descriptor.get(), name);
    }

    // The new Folder has a descriptor of its own and doesn't depend on its parent staying open.
    Folder addFolder(std::string_view name) const {
        checked(mkdir((*this / name).c_str(), 0750));
        return Folder(*this / name);
    }

    // With an offset beyond the end, the bytes before it are never written and remain a hole where
    // the file system supports that.
    void addFile(std::string_view name, std::string_view contents, off_t offset = 0) const {
        const FileDescriptor file(checked(open((*this / name).c_str(), O_WRONLY | O_CREAT, 0640)));
        checked(pwrite(file.get(), contents.data(), contents.size(), offset));
    }

    void own(std::string_view name, Owner owner, std::optional<mode_t> mode = {}) const {
        // The owner comes before the mode, because a change of owner can clear the set-user-ID and
        // set-group-ID bits. lchown() acts on a link itself, whereas chmod() would follow it, so
        // links are given no mode.
        checked(lchown((*this / name).c_str(), owner.user, owner.group));
        if (mode)
            checked(chmod((*this / name).c_str(), *mode));
    }

    void setAttribute(std::string_view name, const char* key, std::string_view value) const {
        checked(lsetxattr((*this / name).c_str(), key, value.data(), value.size(), 0));
    }

    // Returns the names sorted, whatever order the file system lists them in. Snapshot relies on
    // this to visit two equal trees in the same order.
    std::set<std::string> names() const {
        std::set<std::string> names;
        DIR* stream = opendir((*this / ".").c_str());
        while (const dirent* entry = readdir(stream))
            names.insert(entry->d_name);
        closedir(stream);
        names.erase(".");
        names.erase("..");
        return names;
    }

private:
    FileDescriptor m_descriptor;
};

void addEveryKindOfItem(const Folder& top) {
    // Names that are easily damaged: bytes that are no UTF-8, a line break with a backslash and a
    // star, the longest name Linux allows, and two that differ only in case. Each file contains
    // its own name, so a mix-up of the last two shows in the contents.
    for (const std::string& name :
         {std::string("\xff\xfe no UTF-8"), std::string("line\nbreak\\*"), std::string(255, 'n'),
          std::string("Case"), std::string("case")})
        top.addFile(name, name);
    top.addFile("empty", "");
    // 20 MiB and three bytes, so that the end doesn't fall on a block boundary.
    top.addFile("large", std::string(20 << 20, 'L') + "end");
    // Six bytes after a hole of 64 MiB; truncate() then extends the file to 128 MiB, which adds a
    // second hole at the end.
    top.addFile("sparse", "middle", 64 << 20);
    checked(truncate((top / "sparse").c_str(), 128 << 20));

    // The target doesn't exist and contains "..", so its text has to be copied as it stands,
    // neither resolved nor tidied.
    checked(symlink("/nowhere/../at all", (top / "dangling").c_str()));
    checked(symlink("crowded", (top / "to a folder").c_str()));
    top.own("dangling", {501, 30});
    // Linux allows "user." attributes on regular files and folders only, so a link needs one of
    // another class.
    top.setAttribute("dangling", "trusted.note", "on a link");
    checked(mkfifo((top / "pipe").c_str(), 0620));
    checked(mknod((top / "device").c_str(), S_IFCHR | 0600, makedev(1, 3)));

    top.addFile("set-id", "code");
    top.own("set-id", {501, 30}, 06755);
    // Set after own(), since a change of owner also removes this attribute. The length is given
    // because the value contains zero bytes.
    top.setAttribute("set-id", "security.capability",
                     std::string_view("\1\0\0\2\0\x20\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 20));
    top.addFile("root's", "plain");
    top.own("root's", {0, 30}, 0);
    top.addFile("root's set-group-id", "code");
    top.own("root's set-group-id", {0, 30}, 02755);

    top.addFile("attributes", "x");
    top.own("attributes", {502, 20});
    // An empty value and one of 2000 zero bytes would both suffer if a copier treated values as C
    // strings.
    top.setAttribute("attributes", "user.empty", "");
    top.setAttribute("attributes", "user.binary", std::string(2000, '\0'));
    top.setAttribute("attributes", "system.posix_acl_access", accessControlList());

    // The default list comes last, so that the file has not inherited it and neither may its copy.
    top.addFolder("shared").addFile("without a list", "x");
    top.own("shared", {501, 20}, 03555);
    top.setAttribute("shared", "system.posix_acl_default", accessControlList());

    // This one file ends up with twelve names: this one, ten in "crowded" and one at the bottom of
    // "deep".
    top.addFile("linked", "one file");
    top.own("linked", {501, 30});
    const Folder crowded = top.addFolder("crowded");
    // The files are 0 to 999 bytes long, so many small sizes are covered, the empty file included.
    for (int i = 0; i < 1000; ++i) {
        crowded.addFile(std::to_string(i), std::string(i, 'c'));
        if (i % 100 == 0)
            checked(link((top / "linked").c_str(), (crowded / fmt::format("link {}", i)).c_str()));
    }

    // Thirty names of 200 letters make a path of over 6000 bytes, more than the 4096 Linux accepts
    // in one call. Each step replaces the Folder with its child, so only the deepest one stays
    // open.
    Folder deep = top.addFolder("deep");
    for (int depth = 0; depth < 30; ++depth)
        deep = deep.addFolder(std::string(200, 'd'));
    deep.addFile("beyond the longest path", "x");
    deep.own("beyond the longest path", {501, 20});
    checked(link((top / "linked").c_str(), (deep / "link").c_str()));

    // The top folder is an item of the copy too, with an owner, a mode and an attribute to keep.
    top.own(".", {501, 30}, 0751);
    top.setAttribute(".", "user.top", "yes");
}

/// Everything about a tree that a copy must keep.
class Snapshot {
public:
    // The owner is kept apart from the other facts because translation changes it, while the facts
    // must match to the letter.
    struct Item {
        Owner owner;
        std::string facts;
    };

    explicit Snapshot(const Path& top) { add(Folder(must(files::hostPath(top)).bytes), ".", ""); }

    std::map<std::string, Item> items;

private:
    void add(const Folder& parent, const std::string& name, const std::string& key) {
        const std::string path = parent / name;
        struct stat status{};
        checked(lstat(path.c_str(), &status));
        // emplace() keeps the first key seen for an inode, so all names of one file report the
        // same one. For "linked" that is "/crowded/link 0", since "crowded" sorts before "deep"
        // and "linked". A copy that split the file in two would show different first names.
        std::string facts =
            fmt::format("mode {:o}, modified {}.{}, device {}, same as '{}'{}", status.st_mode,
                        status.st_mtim.tv_sec, status.st_mtim.tv_nsec, status.st_rdev,
                        m_firstNames.emplace(status.st_ino, key).first->second, attributesOf(path));
        // Only regular files have their size compared, since the size of a folder depends on its
        // file system.
        if (S_ISREG(status.st_mode)) {
            facts += fmt::format(", size {}{}", status.st_size, dataOf(path));
        } else if (S_ISLNK(status.st_mode)) {
            // readlink() adds no terminating zero, so the text is taken by the length it returns.
            char text[256];
            facts.append(text, checked(readlink(path.c_str(), text, sizeof text)));
        } else if (S_ISDIR(status.st_mode)) {
            const Folder folder(path);
            for (const std::string& child : folder.names())
                add(folder, child, key + "/" + child);
        }
        items[key] = {{status.st_uid, status.st_gid}, facts};
    }

    static std::string attributesOf(const std::string& path) {
        char names[4096];
        const ssize_t length = checked(llistxattr(path.c_str(), names, sizeof names));
        std::set<std::string> attributes;
        // The names follow one another, each ended by a zero byte, hence the step of its length
        // plus one. The set sorts them, because their order is up to the file system.
        for (const char* name = names; name < names + length; name += strlen(name) + 1) {
            char value[4096];
            const std::string bytes(value, checked(lgetxattr(path.c_str(), name, value, 4096)));
            attributes.insert(fmt::format(", {} {:x}", name, std::hash<std::string>()(bytes)));
        }
        return fmt::format("{}", fmt::join(attributes, ""));
    }

    /// Each stretch between holes, with a hash of its bytes.
    static std::string dataOf(const std::string& path) {
        const FileDescriptor file(checked(open(path.c_str(), O_RDONLY)));
        std::string stretches;
        // SEEK_DATA fails once no data follows, which ends the loop; an empty file gives no
        // stretch at all. Where holes are reported, "sparse" gives one stretch that starts at
        // 67108864.
        for (off_t start, end = 0; (start = lseek(file.get(), end, SEEK_DATA)) >= 0;) {
            end = checked(lseek(file.get(), start, SEEK_HOLE));
            std::string bytes(end - start, '\0');
            checked(pread(file.get(), bytes.data(), bytes.size(), start));
            stretches += fmt::format(", {}-{} {:x}", start, end, std::hash<std::string>()(bytes));
        }
        return stretches;
    }

    std::map<ino_t, std::string> m_firstNames;
};

void expectSame(const Snapshot& actual, const Snapshot& expected) {
    // Equal counts, together with every expected path being present, leave no room for an extra
    // item in the copy.
    EXPECT_EQ(actual.items.size(), expected.items.size());
    for (const auto& [path, item] : expected.items) {
        SCOPED_TRACE(path);
        ASSERT_TRUE(actual.items.contains(path));
        const auto& [owner, facts] = actual.items.at(path);
        EXPECT_EQ(facts, item.facts);
        EXPECT_EQ(std::pair(owner.user, owner.group), std::pair(item.owner.user, item.owner.group));
    }
}

class Fidelity : public CopyFixture {
protected:
    using CopierMaker = std::function<PVCopyEngine::Copier(const Path&, const Path&)>;

    void copyAndCompare(const CopierMaker& makeCopier = copier) {
        must(files::createFolders(old("/Data/tree")));
        addEveryKindOfItem(Folder(must(files::hostPath(old("/Data/tree"))).bytes));
        // Taken before the copy, as the base for the expected result and to show at the end that
        // the source has not changed.
        const Snapshot original(old("/Data/tree"));

        translateIDs();
        m_engine->setUseSandbox(true);
        ASSERT_TRUE(PVSandboxTools::prepareSandboxForSystem("/"));
        ASSERT_EQ(run(makeCopier("/Data/tree/", "/Users/Shared/tree/")), 0);
        // The copy still lies in the sandbox at this point; it appears at its destination only
        // when the sandbox is shoved into place.
        EXPECT_FALSE(files::exists("/Users/Shared/tree"));
        ASSERT_OK(PVSandboxTools::shoveSandboxAtPath("/"));

        Snapshot translated = original;
        for (auto& [path, item] : translated.items) {
            // Each comparison adds 0 or 1, which repeats the tables of translateIDs(): users 501
            // and 502 become 502 and 503, group 30 becomes 31, and root and group 20 stay.
            item.owner.user += item.owner.user != 0;
            item.owner.group += item.owner.group == 30;
        }
        // The exception among root's files: "root's" is expected in group 0, while "root's
        // set-group-id" goes from 30 to 31 like the rest.
        translated.items.at("/root's").owner.group = 0;
        expectSame(Snapshot("/Users/Shared/tree"), translated);
        expectSame(Snapshot(old("/Data/tree")), original);
    }
};

TEST_F(Fidelity, ATreeArrivesIdenticalWithinOneFileSystem) {
    copyAndCompare();
}

TEST_F(Fidelity, ATreeArrivesIdenticalFromAnotherFileSystem) {
    // Mounted before the tree is made, so the whole source lies on a file system other than the
    // destination's.
    mountMemoryDisk(old("/Data"));
    copyAndCompare();
}

TEST_F(Fidelity, ATreeArrivesIdenticalFromAnotherComputer) {
    const auto handler = std::make_shared<PVNSourceActionHandler>(
        SampleComputers::oldRoot(), PVNetworkProtocolCurrentVersion, nullptr);
    const auto proxy = LoopbackProxy::create(handler, PVNetworkProtocolCurrentVersion);
    copyAndCompare([&](const Path& source, const Path& destination) {
        auto copier = std::make_shared<PVCopyEngineNetworkCopier>(proxy, false);
        copier->setRelativeSourcePath(source);
        copier->setRelativeDestinationPath(destination);
        copier->setRepeatCopyIfCompleted(true);
        return copier;
    });
    // The whole tree went over in a single send, without a second attempt.
    EXPECT_EQ(proxy->sends(), 1);
}

} // namespace
} // namespace portavo::test
