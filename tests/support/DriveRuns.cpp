#include "support/DriveRuns.h"

#include "support/Testing.h"

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>

namespace portavo::test {

namespace fs = std::filesystem;

std::vector<int> processesNaming(const HostPath& folder) {
    std::vector<int> found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::string line;
        try {
            std::ifstream file(entry.path() / "cmdline");
            line.assign(std::istreambuf_iterator<char>(file), {});
        } catch (const std::ios_base::failure&) {
            // The process ended while its command line was read.
            continue;
        }
        if (line.contains(folder.bytes))
            found.push_back(std::stoi(name));
    }
    return found;
}

bool killProcessesNaming(const HostPath& folder) {
    return eventually(
        [&] {
            // A launcher may start a process between the listing and the signals.
            const std::vector<int> running = processesNaming(folder);
            for (const int process : running)
                ::kill(process, SIGKILL);
            return running.empty();
        },
        30s);
}

std::size_t archivedRequests(const HostPath& root) {
    std::error_code error;
    const fs::directory_iterator history((root / "Library/Portavo/History").bytes, error);
    return error ? 0 : static_cast<std::size_t>(std::distance(history, {}));
}

std::vector<std::string> filesNotBrought(const HostPath& oldRoot, const HostPath& newRoot) {
    std::vector<std::string> missing;
    const fs::path homes = (oldRoot / "Users").bytes;
    for (const auto& entry : fs::recursive_directory_iterator(homes)) {
        if (!entry.is_regular_file() || entry.is_symlink())
            continue;
        const auto relative = fs::relative(entry.path(), homes);
        const fs::path brought = fs::path((newRoot / "Users").bytes) / relative;
        std::ifstream was(entry.path(), std::ios::binary);
        std::ifstream is(brought, std::ios::binary);
        if (!is || std::string(std::istreambuf_iterator<char>(was), {}) !=
                       std::string(std::istreambuf_iterator<char>(is), {}))
            missing.push_back(relative.string());
    }
    return missing;
}

std::vector<std::string> accountsOf(const HostPath& root) {
    std::vector<std::string> names;
    for (const auto& entry :
         fs::directory_iterator((root / "private/var/db/dslocal/nodes/Default/users").bytes)) {
        if (entry.path().extension() == ".plist")
            names.push_back(entry.path().stem());
    }
    std::ranges::sort(names);
    return names;
}

std::vector<std::string> stagedOn(const HostPath& root) {
    std::vector<std::string> staged;
    for (const char* folder : {"private/var/folders/0/Cleanup At Startup/PVSandboxTools-tmp",
                               "private/var/db/platform/deferred"}) {
        std::error_code error;
        for (fs::recursive_directory_iterator entry((root / folder).bytes, error), end;
             !error && entry != end; entry.increment(error))
            staged.push_back(fs::relative(entry->path(), root.bytes).string());
    }
    return staged;
}

} // namespace portavo::test
