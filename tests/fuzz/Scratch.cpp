/*
 * Gives the fuzzers a "/" that lies in a temporary host folder. The first use of root() makes the
 * folder and an anchor that maps "/" onto it; put() works through that mapping, while clear() and
 * topNames() use the host path directly.
 */
#include "Scratch.h"

#include "platform/files/Anchor.h"
#include "platform/files/Files.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>

namespace portavo::fuzz {
namespace {

struct Root {
    std::filesystem::path folder;
    std::unique_ptr<files::Anchor> anchor;

    Root() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "portavo-fuzz-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            std::abort();
        folder = pattern;
        std::filesystem::create_directory(folder / "root");
        auto made = files::Anchor::create(Path("/"), HostPath((folder / "root").string()));
        if (!made)
            std::abort();
        anchor = std::make_unique<files::Anchor>(*std::move(made));
    }
    // The anchor goes before the folder it refers to. The error code keeps a failed removal from
    // throwing out of the destructor.
    ~Root() {
        anchor.reset();
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
};

Root& root() {
    static Root made;
    return made;
}

} // namespace

const HostPath& scratchRoot() {
    static const HostPath path((root().folder / "root").string());
    return path;
}

void put(const Path& file, std::string_view bytes) {
    (void)root();
    if (!files::createFolders(file.parent()) || !files::write(file, bytes))
        std::abort();
}

void clear(const Path& folder) {
    std::error_code ignored;
    // The leading slash has to go before the join: a path's operator/ drops its left side when the
    // right one is absolute, and "/a" would then name the host's own folder.
    std::filesystem::remove_all(std::filesystem::path(scratchRoot().bytes) /
                                    folder.relativeTo(Path("/"))->string(),
                                ignored);
}

std::vector<std::string> topNames() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(scratchRoot().bytes))
        names.push_back(entry.path().filename().string());
    // A directory iterator returns entries in no specified order.
    std::ranges::sort(names);
    return names;
}

} // namespace portavo::fuzz
