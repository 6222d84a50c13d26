#pragma once

#include "platform/base/Result.h"
#include "platform/base/values/Value.h"
#include "platform/files/Path.h"

#include <string>
#include <vector>

/// A Windows PC for the test agent to serve (docs/pc-agent.md).
namespace portavo::sample {

struct PCUser {
    std::string shortName;
    std::string longName;
    std::string sid;
    bool isAdministrator = false;
};

struct PC {
    std::string name;
    std::vector<PCUser> users;
    /// The name of its second disk.
    std::string otherDisk;
    /// The "Paths" entry of a managed "CustomBehavior" setting that names the PC's custom path.
    Dictionary customPath;
};

/// A PC's disks in DIR, which must be empty or missing: its system disk "C" with the users
/// "anna" (an administrator) and "José", their documents, pictures, music and settings, a
/// public folder and a custom path in each user's application data; its second disk "D", named
/// "Data", with a project; and the agent's profile of all that in "profile.plist". The profile
/// holds a cloud password of anna's and a wireless password, as a PC's would.
Result<PC> makePC(const HostPath& folder);

} // namespace portavo::sample
