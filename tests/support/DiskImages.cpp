#include "support/DiskImages.h"

#include "platform/system/processes/Process.h"
#include "support/Testing.h"

#include <filesystem>
#include <fstream>

namespace portavo::test {

void makeExt4Image(const HostPath& image, const HostPath& contents, const std::string& label) {
    const std::string unfinished = image.bytes + ".unfinished";
    const Process::Exit exit = must(Process::run({
        .program = HostPath("/sbin/mkfs.ext4"),
        .arguments = {"-q", "-L", label, "-d", contents.bytes, unfinished, "32M"},
        .onOutput = [](std::string_view) {},
    }));
    if (!exit.succeeded())
        throw std::runtime_error("mkfs.ext4 failed for " + image.bytes);
    std::filesystem::rename(unfinished, image.bytes);
}

bool isOnLoopDevice(const HostPath& image) {
    for (const auto& device : std::filesystem::directory_iterator("/sys/block")) {
        std::ifstream file(device.path() / "loop/backing_file");
        if (std::string backing; std::getline(file, backing) && backing.starts_with(image.bytes))
            return true;
    }
    return false;
}

} // namespace portavo::test
