#pragma once

#include "networking/actions/PVNResultAction.h"

#include <string>
#include <vector>

namespace portavo {

/// The full form of a path of the PC, as the agent writes it.
inline constexpr char PVWindowsPathFullPathKey[] = "FullPath";
/// The size of a path of the PC in bytes; a folder's only when its contents were added up.
inline constexpr char PVWindowsPathSizeKey[] = "Size";

/// Asks the agent of a PC about paths of the PC (such as "C:\Data" or "\AppData\Roaming\Tool"
/// below a home). The result maps each path that exists, spelt as asked, to a dictionary of its
/// properties; a path that the agent does not know has no entry.
class PVNWindowsPathInfoAction final : public PVNResultAction {
public:
    explicit PVNWindowsPathInfoAction(std::vector<std::string> paths) : m_paths(std::move(paths)) {}

    PVNActionID actionID() const override { return PVNActionID::WindowsPathInfo; }
    std::string description() const override;

    const std::vector<std::string>& paths() const { return m_paths; }
    bool sizeDirectories() const { return m_sizeDirectories; }
    /// Whether the agent adds up the contents of a folder for its size. It takes long.
    void setSizeDirectories(bool size) { m_sizeDirectories = size; }

protected:
    Value request() const override;

private:
    const std::vector<std::string> m_paths;
    bool m_sizeDirectories = false;
};

} // namespace portavo
