/*
 * Reads and changes the owner, mode, times and extended attributes of an item given by descriptor.
 * With an empty name the calls act on the descriptor's own item; otherwise they look the name up
 * in the folder it holds. adoptMetadata() joins the single steps into a full transfer, in which
 * copyAttributes() fetches each value through readSized().
 */
#include "platform/files/Metadata.h"

#include "platform/base/text/Text.h"
#include "platform/files/Resolve.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <array>

namespace portavo::files {
namespace {

/// Asks a call of the xattr family for its size, then for its bytes.
Result<std::string> readSized(const std::string& what, auto call) {
    std::string bytes;
    for (;;) {
        ssize_t size = call(nullptr, 0);
        if (size > 0) {
            bytes.resize(static_cast<std::size_t>(size));
            size = call(bytes.data(), bytes.size());
        }
        // The value may have shrunk between the two calls, so only the bytes delivered are
        // returned. A size of 0 comes straight here and gives an empty string.
        if (size >= 0)
            return bytes.substr(0, static_cast<std::size_t>(size));
        // ERANGE means that the value grew after its size was taken, so both calls are repeated.
        if (errno != ERANGE)
            return lastError("read the attribute", what);
    }
}

Result<void> copyAttributes(const Node& source, const Node& destination) {
    Result<void> outcome;
    for (const std::string& key : TRY(source.attributeNames())) {
        const auto copied = destination.setAttribute(key, TRY(source.attribute(key)));
        // Keeps the first failure to set a key while the loop goes on to the others.
        if (outcome && !copied && !copied.error().isPosix(EOPNOTSUPP))
            outcome = copied;
    }
    return outcome;
}

} // namespace

Result<void> Node::setOwner(Owner owner) const {
    // AT_EMPTY_PATH lets an empty name stand for the descriptor itself.
    return check(::fchownat(descriptor, name.c_str(), owner.user, owner.group,
                            AT_SYMLINK_NOFOLLOW | AT_EMPTY_PATH),
                 "change the owner of", name);
}

Result<void> Node::setMode(unsigned mode) const {
    const int answer = name.empty()
                           ? ::fchmod(descriptor, mode)
                           : ::fchmodat(descriptor, name.c_str(), mode, AT_SYMLINK_NOFOLLOW);
    // fchmodat() answers this for a link, which counts as success.
    if (answer != 0 && errno == EOPNOTSUPP)
        return {};
    return check(answer, "change the mode of", name);
}

Result<void> Node::setTimes(Timestamp accessed, Timestamp modified) const {
    const std::array times = {timespec{accessed.seconds, accessed.nanoseconds},
                              timespec{modified.seconds, modified.nanoseconds}};
    return check(name.empty()
                     ? ::futimens(descriptor, times.data())
                     : ::utimensat(descriptor, name.c_str(), times.data(), AT_SYMLINK_NOFOLLOW),
                 "change the times of", name);
}

Result<std::vector<std::string>> Node::attributeNames() const {
    // llistxattr() takes a path and no folder descriptor, so procPath() builds one from the
    // descriptor and the name. The other attribute calls do the same.
    const auto list = readSized(name, [&](char* buffer, std::size_t size) {
        return name.empty() ? ::flistxattr(descriptor, buffer, size)
                            : ::llistxattr(procPath(descriptor, name).c_str(), buffer, size);
    });
    if (!list && !list.error().isPosix(EOPNOTSUPP))
        return fail(list.error());
    if (!list || list->empty())
        return {};
    // Each name ends with a NUL, so "user.a" and "user.b" split into three parts, the last one
    // empty and dropped below. The length 1 is needed because "\0" alone would convert to an empty
    // separator.
    auto names = text::split(*list, {"\0", 1});
    names.pop_back();
    return names;
}

Result<std::string> Node::attribute(const std::string& key) const {
    return readSized(key, [&](char* buffer, std::size_t size) {
        return name.empty()
                   ? ::fgetxattr(descriptor, key.c_str(), buffer, size)
                   : ::lgetxattr(procPath(descriptor, name).c_str(), key.c_str(), buffer, size);
    });
}

Result<void> Node::setAttribute(const std::string& key, std::string_view value) const {
    // Flags of 0 create the attribute or replace its value.
    return check(name.empty() ? ::fsetxattr(descriptor, key.c_str(), value.data(), value.size(), 0)
                              : ::lsetxattr(procPath(descriptor, name).c_str(), key.c_str(),
                                            value.data(), value.size(), 0),
                 "set the attribute", key);
}

Result<void> Node::removeAttribute(const std::string& key) const {
    const int answer = name.empty()
                           ? ::fremovexattr(descriptor, key.c_str())
                           : ::lremovexattr(procPath(descriptor, name).c_str(), key.c_str());
    // An attribute that is absent, or that the file system cannot hold, needs no removal.
    if (answer != 0 && (errno == ENODATA || errno == EOPNOTSUPP))
        return {};
    return check(answer, "remove the attribute", key);
}

Result<void> Node::adoptMetadata(const Node& source, const Status& status) const {
    // In this order, because a new owner drops capabilities and set-id bits. Those bits are not
    // given to an item that stayed with the wrong owner.
    const Result<void> owned = setOwner(status.owner);
    // The braces evaluate from left to right, and all four steps have run before the loop looks
    // for a failure. If the owner could not be set, mode 04755 is applied as 0755.
    const std::array steps = {owned, copyAttributes(source, *this),
                              setMode(owned ? status.mode : status.mode & ~(S_ISUID | S_ISGID)),
                              setTimes(status.accessed, status.modified)};
    for (const Result<void>& step : steps)
        TRY(step);
    return {};
}

} // namespace portavo::files
