/*
 * Gives a replacement a name in the same folder as the item, so that one rename can put it in
 * place. The caller builds at path() and then calls commit(); the destructor removes whatever the
 * temporary name still holds, be it an unfinished replacement or the old item after an exchange.
 */
#include "platform/files/TemporarySibling.h"

#include "platform/base/Digest.h"
#include "platform/base/text/Text.h"
#include "platform/files/Resolve.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace portavo::files {
namespace {

// Shared by the constructor and isTemporaryName(): leftovers made with another prefix would not be
// recognized.
constexpr std::string_view prefix = ".portavo-partial-";

} // namespace

TemporarySibling::TemporarySibling(const Path& item)
    : m_item(item), m_path(item.parent() / (std::string(prefix) + text::toHex(randomBytes(8)))) {}

TemporarySibling::~TemporarySibling() {
    std::ignore = removeIfPresent(m_path);
}

Result<void> TemporarySibling::commit() {
    const Place place = TRY(locate(m_item, Intent::Write));
    const int folder = place.folder.get();
    const std::string name = m_path.name();

    const Status replacement = TRY(statusAt(folder, name));
    // fsync() on a folder does not reach the files in it, so for a tree the whole file system is
    // synced.
    if (replacement.isFolder())
        TRY(syncFileSystem(m_path));
    else if (replacement.isFile())
        TRY(check(::fsync(TRY(openAt(folder, name)).get()), "sync", m_item));

    // A plain rename cannot replace a tree or change an item's kind. After an exchange the old
    // item has the temporary name, and goes with this object.
    const auto old = statusAt(folder, place.name);
    const bool exchanges = old && (old->isFolder() || replacement.isFolder());
    TRY(check(::renameat2(folder, name.c_str(), folder, place.name.c_str(),
                          exchanges ? RENAME_EXCHANGE : 0),
              "replace", m_item));
    // The rename itself is lasting only once the folder is synced.
    return syncFolder(m_item.parent());
}

bool TemporarySibling::isTemporaryName(std::string_view name) {
    return name.starts_with(prefix);
}

void TemporarySibling::removeLeftoversIn(const Path& folder) {
    // A folder that cannot be listed counts as empty.
    for (const std::string& name : list(folder).value_or(std::vector<std::string>())) {
        if (isTemporaryName(name))
            std::ignore = removeIfPresent(folder / name);
    }
}

} // namespace portavo::files
