#include "windows/PVWindowsAnalyzer.h"

#include "networking/actions/windows/PVNWindowsPathInfoAction.h"
#include "platform/base/Format.h"
#include "sources/network/PVSystem_Daemon_Windows.h"
#include "sources/network/PVSystem_FileManager_Windows.h"
#include "sources/scanner/PVSystemScanner.h"
#include "utils/PVLogging.h"
#include "windows/PVWindowsUser_Daemon.h"

#include <algorithm>

namespace portavo {
namespace {

using Analyzer = PVWindowsAnalyzer;
using SizeType = PVWindowsCustomPathSizeType;

std::optional<PVLongTermIdentifier> identifierOf(const std::shared_ptr<PVSystem_Daemon>& system) {
    return system ? std::optional(system->longTermIdentifier()) : std::nullopt;
}

std::shared_ptr<PVSystem_Daemon> findSystem(const std::optional<PVLongTermIdentifier>& identifier) {
    return identifier ? PVSystemScanner::sharedScanner().findSystemByLongTermIdentifier(*identifier)
                      : nullptr;
}

std::vector<std::shared_ptr<PVWindowsUser_Daemon>> usersOf(const PVSystem& system) {
    std::vector<std::shared_ptr<PVWindowsUser_Daemon>> users;
    for (const auto& user : system.allUsers()) {
        if (auto pcUser = std::dynamic_pointer_cast<PVWindowsUser_Daemon>(user))
            users.push_back(std::move(pcUser));
    }
    return users;
}

/// The size of a path of the PC with all it holds; none if the PC cannot describe the path.
std::optional<std::uint64_t> sizeOfWindowsPath(PVSystem_Daemon_Windows& pc,
                                               const std::string& path) {
    const auto files = std::dynamic_pointer_cast<PVSystem_FileManager_Windows>(pc.fileSystem());
    const auto properties = files ? files->propertiesForWindowsPaths({path}, true) : std::nullopt;
    const Value entry = properties ? lookUp(*properties, path) : Value();
    if (!entry.is(Value::Kind::Dictionary))
        return std::nullopt;
    return entry[PVWindowsPathSizeKey].asUnsigned().value_or(0);
}

std::string listed(const std::vector<PVWindowsCustomPath>& paths) {
    std::string text = "(\n";
    for (const PVWindowsCustomPath& path : paths)
        text += fmt::format("    {}\n", path.description());
    return text + ")";
}

} // namespace

// The managed settings

std::vector<PVWindowsCustomPath> Analyzer::customPathsFromProfile(const Array& pathEntries) {
    std::vector<PVWindowsCustomPath> paths;
    for (const Value& entry : pathEntries) {
        // An administrator's mistake in one entry leaves the others to be copied.
        const auto source = entry[PVManagedPreferencesCustomBehaviorSourcePathKey].asString();
        const auto target = entry[PVManagedPreferencesCustomBehaviorTargetPathKey].asString();
        if (!source || !target || source->empty() || target->empty()) {
            PVLogging::error("Ignoring a custom path without source and target: {}",
                             entry.description());
            continue;
        }
        paths.push_back(PVWindowsCustomPath{
            .windowsPathRelativeToUserHome =
                entry[PVManagedPreferencesCustomBehaviorSourcePathUserHomeKey].isTrue(),
            .dralPathRelativeToUserHome =
                entry[PVManagedPreferencesCustomBehaviorTargetPathUserHomeKey].isTrue(),
            .windowsPath = *source,
            .dralPath = Path(*target),
        });
    }
    return paths;
}

std::optional<Array> Analyzer::loadCustomPathsFromProfile() {
    const Value behaviors =
        PVManagedPreferences::loadPreferenceValueForKey(PVManagedPreferencesCustomBehaviorKey);
    for (const Value& behavior : behaviors.array()) {
        if (behavior[PVManagedPreferencesCustomBehaviorContextKey].asString() !=
            PVManagedPreferencesCustomBehaviorContextWindowsValue)
            continue;
        const Value& paths = behavior[PVManagedPreferencesCustomBehaviorPathsKey];
        return paths.is(Value::Kind::Array) ? std::optional(paths.array()) : std::nullopt;
    }
    return std::nullopt;
}

bool Analyzer::hasCustomPaths() {
    return loadCustomPathsFromProfile().has_value();
}

std::optional<std::vector<PVWindowsCustomPath>> Analyzer::customPathsFromProfile() const {
    if (!hasCustomPaths())
        return std::nullopt;
    return customPathsFromProfile(loadCustomPathsFromProfile().value_or(Array()));
}

// The systems

std::shared_ptr<Analyzer>
Analyzer::create(const std::shared_ptr<PVSystem_Daemon>& system,
                 const std::shared_ptr<PVSystem_Daemon>& comparisonSystem) {
    return std::shared_ptr<Analyzer>(
        new Analyzer(identifierOf(system), identifierOf(comparisonSystem)));
}

Analyzer::PVWindowsAnalyzer(std::optional<PVLongTermIdentifier> system,
                            std::optional<PVLongTermIdentifier> comparisonSystem)
    : m_sourceIdentifier(std::move(system)),
      m_comparisonIdentifier(std::move(comparisonSystem)),
      m_analysisQueue(Queue::serial("Analysis Queue")) {}

std::shared_ptr<PVSystem_Daemon_Windows> Analyzer::system() const {
    return std::dynamic_pointer_cast<PVSystem_Daemon_Windows>(findSystem(m_sourceIdentifier));
}

std::shared_ptr<PVSystem_Daemon> Analyzer::comparisonSystem() const {
    return findSystem(m_comparisonIdentifier);
}

std::shared_ptr<PVUser> Analyzer::userWithSID(const std::string& sid) const {
    const auto pc = system();
    if (!pc)
        return nullptr;
    for (const auto& user : usersOf(*pc)) {
        if (user->windowsSID() == sid)
            return user;
    }
    return nullptr;
}

// The analysis

void Analyzer::analyzeSystem() {
    PVLogging::info("Analyzing Windows system...");
    const auto customPaths = customPathsFromProfile();
    const std::size_t count = customPaths ? customPaths->size() : 0;
    PVLogging::info("Loaded {} custom paths from profile: ", count);
    PVLogging::info("{}", customPaths ? listed(*customPaths) : "(null)");
    m_results.with([&](Results& results) { results.customPaths = customPaths; });

    const auto pc = system();
    const auto users = pc ? usersOf(*pc) : std::vector<std::shared_ptr<PVWindowsUser_Daemon>>();
    for (std::size_t index = 0; index < count; ++index) {
        if (customPaths->at(index).windowsPathRelativeToUserHome)
            sizeInEachHome(index, customPaths->at(index), pc.get(), users);
        else
            sizeOnce(index, customPaths->at(index), pc.get(), users);
    }
    m_finished = true;
}

void Analyzer::sizeInEachHome(std::size_t index, const PVWindowsCustomPath& path,
                              PVSystem_Daemon_Windows* pc,
                              const std::vector<std::shared_ptr<PVWindowsUser_Daemon>>& users) {
    if (!pc)
        return;
    const SizeType type =
        path.dralPathRelativeToUserHome ? SizeType::UserToUser : SizeType::UserToSystem;
    for (const auto& user : users) {
        const auto sid = user->windowsSID();
        const auto pcPath = path.windowsPathForUser(*user);
        if (!sid || !pcPath)
            continue;
        const auto size = sizeOfWindowsPath(*pc, *pcPath);
        if (!size) {
            PVLogging::info("Unable to get properties of custom path: {}", *pcPath);
            continue;
        }
        // So the record ends with the size of the last user who has the path.
        const std::uint64_t userTotal = m_results.with([&](Results& results) {
            results.customPaths->at(index).size = *size;
            auto& sizes = type == SizeType::UserToUser ? results.customUserToUserPathSizes
                                                       : results.customUserToSystemPathSizes;
            return sizes[*sid] += *size;
        });
        notifyPreliminarySizeDelegatesForCustomPaths(userTotal, type, sid);
    }
}

void Analyzer::sizeOnce(std::size_t index, const PVWindowsCustomPath& path,
                        PVSystem_Daemon_Windows* pc,
                        const std::vector<std::shared_ptr<PVWindowsUser_Daemon>>& users) {
    const auto size = pc ? sizeOfWindowsPath(*pc, path.windowsPath) : std::nullopt;
    if (!size) {
        PVLogging::info("Unable to get properties of custom path: {}", path.windowsPath);
        return;
    }
    const std::uint64_t total = m_results.with([&](Results& results) {
        results.customPaths->at(index).size = *size;
        return path.dralPathRelativeToUserHome ? results.customSystemToUserPathsSize += *size
                                               : results.customSystemPathsSize += *size;
    });
    if (!path.dralPathRelativeToUserHome) {
        notifyPreliminarySizeDelegatesForCustomPaths(total, SizeType::SystemToSystem, std::nullopt);
        return;
    }
    // Every new home gets a copy.
    for (const auto& user : users) {
        if (const auto sid = user->windowsSID())
            notifyPreliminarySizeDelegatesForCustomPaths(total, SizeType::SystemToUser, sid);
    }
}

void Analyzer::doAnalysis() {
    if (!m_finished)
        analyzeSystem();
}

void Analyzer::ensureSystemIsAnalyzed() {
    m_analysisQueue.sync([this] { doAnalysis(); });
}

std::optional<std::vector<PVWindowsCustomPath>> Analyzer::customPaths() const {
    return m_results.with([](const Results& results) { return results.customPaths; });
}

std::uint64_t Analyzer::customSystemPathsSize() const {
    return m_results.with([](const Results& results) { return results.customSystemPathsSize; });
}

std::uint64_t Analyzer::customSystemToUserPathsSize() const {
    return m_results.with(
        [](const Results& results) { return results.customSystemToUserPathsSize; });
}

std::map<std::string, std::uint64_t> Analyzer::customUserToUserPathSizes() const {
    return m_results.with([](const Results& results) { return results.customUserToUserPathSizes; });
}

std::map<std::string, std::uint64_t> Analyzer::customUserToSystemPathSizes() const {
    return m_results.with(
        [](const Results& results) { return results.customUserToSystemPathSizes; });
}

// Sizes

void Analyzer::sizeOfComponent(std::int64_t component,
                               std::function<void(std::uint64_t)> callback) {
    ensureSystemIsAnalyzed();
    if (const auto pc = system()) {
        pc->sizeOfComponent(component, std::move(callback));
    } else if (callback) {
        // The PC has gone: nothing of it can be copied either.
        Queue::global().async([callback = std::move(callback)] { callback(0); });
    }
}

void Analyzer::sizeOfCustomPathsType(PVWindowsCustomPathSizeType type,
                                     const std::shared_ptr<PVUser>& user,
                                     const std::function<void(std::uint64_t)>& callback) {
    ensureSystemIsAnalyzed();
    const auto* pcUser = dynamic_cast<const PVWindowsUser_Daemon*>(user.get());
    const auto sid = pcUser ? pcUser->windowsSID() : std::nullopt;
    const std::uint64_t size = m_results.with([&](const Results& results) -> std::uint64_t {
        const auto entryOf = [&](const std::map<std::string, std::uint64_t>& sizes) {
            const auto found = sid ? sizes.find(*sid) : sizes.end();
            return found == sizes.end() ? 0 : found->second;
        };
        switch (type) {
        case SizeType::UserToUser:
            return entryOf(results.customUserToUserPathSizes);
        case SizeType::UserToSystem:
            return entryOf(results.customUserToSystemPathSizes);
        case SizeType::SystemToSystem:
            return results.customSystemPathsSize;
        case SizeType::SystemToUser:
            return results.customSystemToUserPathsSize;
        }
        return 0;
    });
    if (callback)
        callback(size);
}

// Listeners

void Analyzer::addPreliminarySizeDelegate(
    std::shared_ptr<PVWindowsAnalyzerPreliminaryComponentSizeCallback> delegate,
    std::int64_t component) {
    std::lock_guard lock(m_delegateLock);
    m_preliminaryComponentSizeDelegates[component].push_back(std::move(delegate));
}

void Analyzer::removePreliminarySizeDelegate(
    const PVWindowsAnalyzerPreliminaryComponentSizeCallback* delegate, std::int64_t component) {
    std::lock_guard lock(m_delegateLock);
    const auto found = m_preliminaryComponentSizeDelegates.find(component);
    if (found == m_preliminaryComponentSizeDelegates.end())
        return;
    auto& delegates = found->second;
    if (const auto match =
            std::ranges::find(delegates, delegate, [](const auto& held) { return held.get(); });
        match != delegates.end())
        delegates.erase(match);
}

void Analyzer::notifyPreliminarySizeDelegatesForComponent(std::int64_t component,
                                                          std::uint64_t size) {
    std::vector<std::shared_ptr<PVWindowsAnalyzerPreliminaryComponentSizeCallback>> delegates;
    {
        std::lock_guard lock(m_delegateLock);
        if (const auto found = m_preliminaryComponentSizeDelegates.find(component);
            found != m_preliminaryComponentSizeDelegates.end())
            delegates = found->second;
    }
    for (const auto& delegate : delegates)
        delegate->preliminarySizeForComponent(size, component);
}

void Analyzer::addPreliminaryCustomPathsSizeDelegate(
    std::shared_ptr<PVWindowsAnalyzerPreliminaryCustomPathSizeCallback> delegate) {
    std::lock_guard lock(m_delegateLock);
    m_preliminaryCustomPathsSizeDelegates.push_back(std::move(delegate));
}

void Analyzer::removePreliminaryCustomPathsSizeDelegate(
    const PVWindowsAnalyzerPreliminaryCustomPathSizeCallback* delegate) {
    std::lock_guard lock(m_delegateLock);
    auto& delegates = m_preliminaryCustomPathsSizeDelegates;
    if (const auto match =
            std::ranges::find(delegates, delegate, [](const auto& held) { return held.get(); });
        match != delegates.end())
        delegates.erase(match);
}

void Analyzer::notifyPreliminarySizeDelegatesForCustomPaths(
    std::uint64_t size, PVWindowsCustomPathSizeType type,
    const std::optional<std::string>& userSID) {
    std::vector<std::shared_ptr<PVWindowsAnalyzerPreliminaryCustomPathSizeCallback>> delegates;
    {
        std::lock_guard lock(m_delegateLock);
        delegates = m_preliminaryCustomPathsSizeDelegates;
    }
    for (const auto& delegate : delegates)
        delegate->preliminarySizeForCustomPaths(size, type, userSID);
}

} // namespace portavo
