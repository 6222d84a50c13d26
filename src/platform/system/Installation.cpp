/*
 * Finds the platform's own files from the place its library was loaded from, so no install path is
 * fixed in the code. Programs, bundled tools and resources are all looked for below that one
 * prefix. The state kept for the whole process is the prefix, the resources anchor and an optional
 * extra folder for tools.
 */
#include "platform/system/Installation.h"

#include "platform/base/Format.h"
#include "platform/base/Guarded.h"
#include "platform/files/Anchor.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace portavo::installation {
namespace {

// Allocated and never freed, so it can still be used while other static objects are being
// destroyed.
Guarded<std::optional<HostPath>>& extraToolFolder = *new Guarded<std::optional<HostPath>>;

/// The folder above this library's "lib".
const HostPath& prefix() {
    // Worked out once, from the address of this very function. A library at "/opt/p/lib/libx.so"
    // gives "/opt/p": links are resolved first, then the file name and "lib" are dropped.
    static const auto& folder = *new HostPath([] {
        Dl_info library{};
        ::dladdr(reinterpret_cast<void*>(&prefix), &library);
        return std::filesystem::weakly_canonical(library.dli_fname)
            .parent_path()
            .parent_path()
            .string();
    }());
    return folder;
}

} // namespace

std::string_view version() {
    return PORTAVO_VERSION;
}

// The first call sets up the anchor that leads from `folder` to "share/portavo". Whether the
// resource exists is not checked here.
Path resource(const Path& name) {
    const Path folder = "/.portavo-resources/";
    // Without its resources folder every look-up fails, which the callers report.
    [[maybe_unused]] static const auto& anchor = *new Result<files::Anchor>(
        files::Anchor::create(folder, prefix() / "share/portavo", files::Anchor::Access::ReadOnly));
    return folder / name;
}

HostPath program(std::string_view name) {
    return prefix() / "bin" / name;
}

std::optional<HostPath> tool(const Path& toolPath) {
    // Only the last part of the path counts: "/usr/bin/x" is looked up as "x". It must be a proper
    // component, so that the look-up stays in the folders below.
    if (!Path::isComponent(toolPath.name()))
        return std::nullopt;
    // The extra folder comes first, so a tool there is preferred to the bundled one of the same
    // name.
    for (const auto& folder :
         {extraToolFolder.get(), std::optional(prefix() / "libexec/portavo")}) {
        if (folder && ::access((*folder / toolPath.name()).bytes.c_str(), X_OK) == 0)
            return *folder / toolPath.name();
    }
    return std::nullopt;
}

void setExtraToolFolder(std::optional<HostPath> folder) {
    extraToolFolder.set(std::move(folder));
}

std::optional<int> answerHelpOrVersion(std::span<char*> arguments, std::string_view program,
                                       std::string_view usage) {
    // The program's own name and exactly one option. With anything more, even "--help" is left to
    // the caller, who goes on when the answer is none.
    if (arguments.size() != 2)
        return std::nullopt;
    const std::string_view only = arguments[1];
    if (only == "--help")
        fmt::print("{}", usage);
    else if (only == "--version")
        fmt::print("{} {}\n", program, version());
    else
        return std::nullopt;
    return EXIT_SUCCESS;
}

} // namespace portavo::installation
