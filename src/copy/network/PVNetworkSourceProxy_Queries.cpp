#include "copy/network/PVNetworkSourceProxy.h"

#include "networking/PVNNetworkLog.h"
#include "networking/actions/PVNLegacyPathingAction.h"

namespace portavo {

std::optional<Value> PVNetworkSourceProxy::resultOfRequestType(const std::string& requestType,
                                                               const std::vector<Path>& paths,
                                                               const std::vector<Path>& omitPaths) {
    auto action = PVNLegacyPathingAction::create(requestType, paths, omitPaths);
    if (!action) {
        PVNNetworkLog::info("(TLtv2): {} action failed to initialize", requestType);
        return std::nullopt;
    }
    if (!sendAction(*action)) {
        PVNNetworkLog::info("(TLtv2): request failed: {}", action->description());
        return std::nullopt;
    }
    Value result = action->result();
    PVNNetworkLog::verbose("_resultOfRequestType:{}: {}", requestType, result.description());
    return result;
}

std::uint64_t PVNetworkSourceProxy::sizeOfType(const std::string& type,
                                               const std::vector<Path>& paths,
                                               const std::vector<Path>& omitPaths) {
    const auto result = resultOfRequestType(type, paths, omitPaths);
    return result ? result->asUnsigned().value_or(0) : 0;
}

std::uint64_t PVNetworkSourceProxy::usedSize() {
    return sizeOfType("usedSize", {}, {});
}

std::uint64_t PVNetworkSourceProxy::freeSize() {
    return sizeOfType("freeSize", {}, {});
}

std::uint64_t PVNetworkSourceProxy::sizeForAbsolutePath(const Path& path) {
    return sizeOfType("sizeForAbsolutePath", {path}, {});
}

std::optional<Value> PVNetworkSourceProxy::systemPaths() {
    return resultOfRequestType("systemPaths", {}, {});
}

std::optional<Value>
PVNetworkSourceProxy::childrenAtPath(const Path& path, const std::vector<Path>& omittingSubpaths) {
    return resultOfRequestType("childrenAtPath", {path}, omittingSubpaths);
}

std::optional<Value> PVNetworkSourceProxy::childrenAtPath(const Path& path,
                                                          const std::vector<Path>& omittingSubpaths,
                                                          bool excludingSystemPaths,
                                                          bool expandingBundles) {
    const char* type = !excludingSystemPaths ? "childrenAtPath"
                       : expandingBundles    ? "childrenAtPathExcludingExpanding"
                                             : "childrenAtPathExcluding";
    return resultOfRequestType(type, {path}, omittingSubpaths);
}

std::optional<Value> PVNetworkSourceProxy::directoriesAtPath(const Path& path) {
    return resultOfRequestType("directoriesAtPath", {path}, {});
}

Dictionary PVNetworkSourceProxy::bundleInformationAtPaths(const std::vector<Path>& paths) {
    Dictionary answer;
    std::vector<Path> toAsk;
    m_bundleInformation.with([&](Dictionary& cache) {
        for (const Path& path : paths) {
            if (const Value& known = lookUp(cache, path.string()); !known.isNone())
                answer.insert_or_assign(path.string(), known);
            else
                toAsk.push_back(path);
        }
    });
    // The source is asked also when the cache knew every path.
    const auto reply = resultOfRequestType("bundleInformationAtPaths", toAsk, {});
    if (reply) {
        m_bundleInformation.with([&](Dictionary& cache) {
            for (const auto& [path, information] : reply->dictionary()) {
                cache.insert_or_assign(path, information);
                answer.insert_or_assign(path, information);
            }
        });
    }
    return answer;
}

std::optional<Value> PVNetworkSourceProxy::bundleInformationAtPath(const Path& path) {
    const Dictionary answer = bundleInformationAtPaths({path});
    const Value& information = lookUp(answer, path.string());
    return information.isNone() ? std::nullopt : std::optional<Value>(information);
}

std::optional<Value>
PVNetworkSourceProxy::incompatibleAppsInfoForPaths(const std::vector<Path>& paths) {
    return resultOfRequestType("incompatibleAppsInfoForPaths", paths, {});
}

Dictionary PVNetworkSourceProxy::itemAttributesAtPaths(const std::vector<Path>& paths) {
    const auto result = resultOfRequestType("itemAttributesAtPaths", paths, {});
    return result ? result->dictionary() : Dictionary();
}

std::optional<Value> PVNetworkSourceProxy::itemCRCsAtPaths(const std::vector<Path>& paths) {
    return resultOfRequestType("itemCRCsAtPaths", paths, {});
}

std::uint64_t PVNetworkSourceProxy::sizeForPaths(const std::vector<Path>& paths) {
    return sizeOfType("sizeForPaths", paths, {});
}

bool PVNetworkSourceProxy::itemExistsAtPath(const std::optional<Path>& path) {
    if (!path)
        return false;
    const Dictionary attributes = itemAttributesAtPaths({*path});
    return !lookUp(attributes, path->string()).isNone();
}

} // namespace portavo
