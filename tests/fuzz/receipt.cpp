// A package receipt on a source's disk: its property list and the file list beside it. The input
// is the property list, then a NUL, then the file list.
#include "Scratch.h"

#include "platform/packages/Receipt.h"

using namespace portavo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t split = std::min(input.find('\0'), input.size());
    fuzz::put("/private/var/db/receipts/com.example.tool.plist", input.substr(0, split));
    fuzz::put("/private/var/db/receipts/com.example.tool.files",
              input.substr(std::min(split + 1, input.size())));
    for (const auto& receipt : packages::receiptsOnVolume(Path("/"))) {
        (void)receipt.isInGroup(packages::systemFilesGroup);
        (void)receipt.fileList();
        (void)receipt.storagePaths();
    }
    return 0;
}
