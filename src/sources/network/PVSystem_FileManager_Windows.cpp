/*
 * Answers questions about paths of a PC by sending an action to its agent, and throws for the
 * calls that need a mounted file system. Existence and size both go through
 * propertiesForWindowsPaths(), which checks the connection and the agent's version anew for each
 * question. Nothing is cached, so two questions in a row may get different answers.
 */
#include "sources/network/PVSystem_FileManager_Windows.h"

#include "copy/network/PVWindowsNetworkSourceProxy.h"
#include "networking/actions/windows/PVNWindowsPathInfoAction.h"
#include "platform/base/Exception.h"
#include "platform/base/text/Text.h"
#include "sources/network/PVSystem_Daemon_Windows.h"
#include "utils/PVLogging.h"

namespace portavo {

namespace {

// The operation is spelled as a selector: "bundleInformationAtPaths:" gives
// "-bundleInformationAtPaths: is unsupported for Windows systems."
[[noreturn]] void unsupported(std::string_view operation) {
    throw Exception("GenericException",
                    fmt::format("-{} is unsupported for Windows systems.", operation));
}

} // namespace

PVSystem_FileManager_Windows::PVSystem_FileManager_Windows(
    const std::shared_ptr<PVSystem_Daemon_Windows>& system)
    : m_system(system) {}

bool PVSystem_FileManager_Windows::agentAnswersPathInfo(const std::optional<std::string>& version) {
    if (!version)
        return true;
    const std::vector<std::string> parts = text::split(*version, ".");
    // Later components never count: "2.0.9" becomes "2.0" and fails, while "3" becomes "3.0" and
    // passes.
    const std::string leading =
        fmt::format("{}.{}", parts.empty() ? "" : parts[0], parts.size() > 1 ? parts[1] : "0");
    return text::compareNumerically(leading, pathInfoVersion) >= 0;
}

std::optional<Dictionary>
PVSystem_FileManager_Windows::propertiesForWindowsPaths(const std::vector<std::string>& paths,
                                                        bool sizeDirectories) {
    // The shared pointer keeps the system alive until the agent has answered.
    const auto pc = system();
    if (!pc || !agentAnswersPathInfo(pc->remoteClientVersion()))
        return std::nullopt;
    PVNWindowsPathInfoAction action(paths);
    action.setSizeDirectories(sizeDirectories);
    const auto proxy = pc->remoteProxy();
    // A missing proxy is turned into an error, so that it takes the same path through the log as a
    // failed sending.
    Result<void> sent =
        proxy ? proxy->sendAction(action)
              : Result<void>(fail(PlatformError::Unavailable, "The PC is not connected"));
    if (!sent) {
        PVLogging::error("Failed to retrieve properties for Windows paths: {} - {}",
                         text::join(paths, ", "), sent.error().description());
        return std::nullopt;
    }
    const Value result = action.result();
    // The agent was asked, so the result is an empty dictionary; nullopt is kept for a question
    // that could not be put.
    if (!result.is(Value::Kind::Dictionary))
        return Dictionary{};
    // Only the paths asked for, each with a dictionary: the agent's word is checked here.
    Dictionary answered;
    for (const std::string& path : paths)
        if (const Value& entry = result[path]; entry.is(Value::Kind::Dictionary))
            answered.emplace(path, entry);
    return answered;
}

// False also when the agent could not be asked, so false does not prove that the path is missing.
bool PVSystem_FileManager_Windows::windowsPathExists(const std::string& path) {
    const auto properties = propertiesForWindowsPaths({path});
    return properties && properties->contains(path);
}

std::uint64_t PVSystem_FileManager_Windows::sizeForWindowsPath(const std::string& path) {
    if (!windowsPathExists(path))
        return 0;
    // Sizes are asked for in a second question, so the agent never has to measure a path that it
    // has just reported missing.
    const auto properties = propertiesForWindowsPaths({path}, true);
    if (!properties)
        return 0;
    return lookUp(*properties, path)[PVWindowsPathSizeKey].asUnsigned().value_or(0);
}

PVRemoteFile PVSystem_FileManager_Windows::pathToRemoteFile(const Path&, Lookup) {
    unsupported("pathToRemoteFile:exists:makeAvailable:");
}

Result<std::map<Path, PVResourceValues>>
PVSystem_FileManager_Windows::resourceValuesForKeys(const PVResourceKeys&,
                                                    const std::vector<Path>&) {
    unsupported("resourceValuesForKeys:onPaths:error:");
}

std::map<Path, packages::BundleInfo>
PVSystem_FileManager_Windows::bundleInformationAtPaths(const std::vector<Path>&) {
    unsupported("bundleInformationAtPaths:");
}

} // namespace portavo
