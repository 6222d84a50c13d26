#pragma once

#include "platform/files/Path.h"

#include <cstddef>
#include <string>
#include <vector>

// What the tests of whole runs of portavo-drive look at from outside: the processes that a run
// started for a root, and what the run left on the new computer.
namespace portavo::test {

/// Processes whose command line names the folder: what portavo-drive started there.
std::vector<int> processesNaming(const HostPath& folder);
/// Kills at once every process that names the folder, as a crash of the whole run, and waits
/// until none is left. False if one outlived the wait.
bool killProcessesNaming(const HostPath& folder);

/// How many requests the root's history holds.
std::size_t archivedRequests(const HostPath& root);
/// Each file of the old computer's homes that is not on the new one with the same contents.
std::vector<std::string> filesNotBrought(const HostPath& oldRoot, const HostPath& newRoot);
/// The short names of the root's accounts, by their records.
std::vector<std::string> accountsOf(const HostPath& root);
/// What a run left staged on the root: the staging folder's contents and the deferred files,
/// each by its path below the root. Empty once the restart has put everything in place.
std::vector<std::string> stagedOn(const HostPath& root);

} // namespace portavo::test
