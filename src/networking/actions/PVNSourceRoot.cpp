#include "networking/actions/PVNSourceRoot.h"

#include "platform/base/values/PropertyList.h"
#include "platform/files/Resolve.h"
#include "platform/files/Walker.h"

#include <fcntl.h>
#include <unistd.h>

#include <vector>

namespace portavo {
namespace {

std::optional<files::Status> statusOf(int descriptor) {
    const auto status = files::statusAt(descriptor, "");
    return status ? std::optional(*status) : std::nullopt;
}

/// The real parent, whatever the folder was reached by.
FileDescriptor parentOf(int folder) {
    return FileDescriptor(::openat(folder, "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
}

/// The contents of an open file, of the size it has.
std::optional<std::string> contentsOf(int file, std::uint64_t size) {
    std::string contents(size, '\0');
    std::size_t filled = 0;
    while (filled < contents.size()) {
        const ssize_t count = ::read(file, contents.data() + filled, contents.size() - filled);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return std::nullopt;
        if (count == 0)
            break;
        filled += static_cast<std::size_t>(count);
    }
    contents.resize(filled);
    return contents;
}

} // namespace

Path PVNSourceRoot::pathOf(const Path& requested) const {
    std::string spelling = requested.string();
    const std::string_view prefix = dataVolumePrefix;
    if (spelling.starts_with(prefix) || spelling == prefix.substr(0, prefix.size() - 1))
        spelling = "/" + spelling.substr(std::min(spelling.size(), prefix.size()));
    Path clamped = Path("/" + spelling).clamped();
    if (clamped.isRoot() || clamped.empty())
        return m_root.asFolder();
    Path local = m_root / clamped;
    return requested.hasTrailingSlash() ? local.asFolder() : local;
}

PVNSourceRoot::Withholding PVNSourceRoot::withholding() const {
    Withholding withholding;
    if (const auto root = files::statusFollowingLink(m_root))
        withholding.m_root = root->identity;
    const Path folder = m_root / Path(withheldFolder);
    const auto opened = files::openFollowingLink(folder);
    const auto status = opened ? statusOf(opened->get()) : std::nullopt;
    if (!status || !status->isFolder())
        return withholding;
    withholding.m_folder = status->identity;
    if (const FileDescriptor parent = parentOf(opened->get()))
        if (const auto around = statusOf(parent.get()))
            withholding.m_parent = around->identity;
    withholding.m_path = folder;
    return withholding;
}

bool PVNSourceRoot::Withholding::holds(int folder, const files::Status& item) const {
    if (!m_folder || item.identity == m_root)
        return false;
    return isWithheldFolder(item) || isWithheldFile(item) || holdsFolder(folder);
}

bool PVNSourceRoot::Withholding::holdsFolder(int folder) const {
    if (!m_folder)
        return false;
    std::vector<files::Identity> climbed;
    const auto decide = [&](bool verdict) {
        for (const files::Identity& identity : climbed)
            m_verdicts.emplace(identity, verdict);
        return verdict;
    };
    FileDescriptor parent;
    int current = folder;
    for (auto status = statusOf(current);;) {
        // What cannot be told apart is withheld, and not remembered.
        if (!status)
            return true;
        if (status->identity == *m_folder)
            return decide(true);
        if (status->identity == m_root)
            return decide(false);
        if (const auto known = m_verdicts.find(status->identity); known != m_verdicts.end())
            return decide(known->second);
        climbed.push_back(status->identity);
        FileDescriptor above = parentOf(current);
        const auto aboveStatus = above ? statusOf(above.get()) : std::nullopt;
        if (!aboveStatus)
            return true;
        // The top of the host's tree is its own parent.
        if (aboveStatus->identity == status->identity)
            return decide(false);
        parent = std::move(above);
        current = parent.get();
        status = aboveStatus;
    }
}

const std::set<files::Identity>& PVNSourceRoot::Withholding::linkedFiles() const {
    if (m_linkedFiles)
        return *m_linkedFiles;
    m_linkedFiles.emplace();
    files::Walker walker(files::resolveLinks(m_path).value_or(m_path), {.crossMounts = true});
    while (const files::Walker::Entry* entry = walker.next()) {
        // Only the folder that was judged withheld is looked through.
        if (entry->depth == 0 && !isWithheldFolder(entry->status))
            break;
        if (!entry->error && entry->visit == files::Walker::Visit::Item &&
            entry->status.linkCount > 1)
            m_linkedFiles->insert(entry->status.identity);
    }
    return *m_linkedFiles;
}

std::optional<packages::Bundle> PVNSourceRoot::openBundle(const Path& local,
                                                          const Withholding& withholding) {
    if (!packages::pathIsBundle(local))
        return std::nullopt;
    const auto infoAt = [&](const Path& place) -> std::optional<Dictionary> {
        const auto found = files::locate(place, files::Intent::Read);
        if (!found)
            return std::nullopt;
        // Not a link in its place: what a link leads to is not the bundle's.
        const auto file = files::openAt(found->folder.get(), found->name);
        const auto status = file ? statusOf(file->get()) : std::nullopt;
        if (!status || !status->isFile() || withholding.holds(found->folder.get(), *status))
            return std::nullopt;
        const auto contents = contentsOf(file->get(), status->size);
        const auto parsed = contents ? plist::parse(*contents) : Result<Value>(Value());
        if (!parsed || !parsed->is(Value::Kind::Dictionary))
            return std::nullopt;
        return parsed->dictionary();
    };
    for (const std::string_view place : packages::Bundle::infoPlaces)
        if (auto info = infoAt(local / Path(place)))
            return packages::Bundle::withInfo(local, *std::move(info));
    return packages::Bundle::withInfo(local, {});
}

} // namespace portavo
