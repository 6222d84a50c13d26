#pragma once

#include "platform/files/Path.h"

#include <optional>
#include <span>
#include <string_view>

/// Portavo's own files, found from where this library lies. The build tree is laid out like an
/// installed one.
namespace portavo::installation {

std::string_view version();
/// For a program's only argument "--help" or "--version": prints the usage or the program's name
/// and version, and answers the exit status. None for any other arguments.
std::optional<int> answerHelpOrVersion(std::span<char*> arguments, std::string_view program,
                                       std::string_view usage);

/// An item of the resources folder, which is anchored read-only on first use.
Path resource(const Path& name);

/// One of the programs that people and the launcher start, such as "portavod".
HostPath program(std::string_view name);

/// The installed tool that stands for a tool of this computer, by its last component:
/// "/usr/bin/credrule" is "libexec/portavo/credrule". None if there is no such tool.
std::optional<HostPath> tool(const Path& toolPath);

/// For tests: a folder that tool() searches first.
void setExtraToolFolder(std::optional<HostPath> folder);

} // namespace portavo::installation
