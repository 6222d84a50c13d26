#include "copy/network/PVNetworkDirectoryEnumerator.h"

#include "networking/actions/PVNPathingAction.h"
#include "networking/actions/PVNRemoteProxy.h"
#include "platform/base/Exception.h"
#include "platform/base/queues/Queue.h"
#include "utils/PVLogging.h"

#include <condition_variable>
#include <mutex>

namespace portavo {
namespace {

using Type = PVNDirectoryEntryType;

constexpr std::uint64_t typeValue(Type type) {
    return std::to_underlying(type);
}

[[noreturn]] void walkFailed(const std::string& why) {
    throw Exception("FileSystemEnumerationFailure", why);
}

/// As "2026-03-01 09:30:00.250".
std::string dateText(Date date) {
    const auto milliseconds = static_cast<std::int64_t>(date.secondsSince1970 * 1000) % 1000;
    return fmt::format("{}.{:03}", date.formatted("%Y-%m-%d %H:%M:%S"), milliseconds);
}

std::string durationText(Seconds duration) {
    const auto seconds = static_cast<std::int64_t>(duration.count());
    return fmt::format("{:02}:{:02}:{:02}", seconds / 3600, seconds / 60 % 60, seconds % 60);
}

} // namespace

/// What the action's closure and the send's task hand to the walker.
struct PVNetworkDirectoryEnumerator::Channel {
    std::mutex lock;
    std::condition_variable wake;
    std::optional<Dictionary> event;
    bool sendHasEnded = false;
    std::optional<Error> sendError;
    std::optional<Date> startDate;
};

PVNetworkDirectoryEnumerator::PVNetworkDirectoryEnumerator(
    std::shared_ptr<PVNRemoteProxy> remoteProxy, Path startingPath, std::set<Path> dontDescendPaths)
    : m_remoteProxy(std::move(remoteProxy)),
      m_startingPath(std::move(startingPath)),
      m_dontDescendPaths(std::move(dontDescendPaths)),
      m_channel(std::make_shared<Channel>()) {}

PVNetworkDirectoryEnumerator::~PVNetworkDirectoryEnumerator() {
    // A walk left early lets its send end.
    if (m_pathingAction)
        m_pathingAction->setReadResultsResult(true);
}

Dictionary PVNetworkDirectoryEnumerator::nextEvent() {
    const bool isFirst = !m_pathingAction;
    if (isFirst) {
        m_pathingAction = std::make_shared<PVNPathingAction>(m_startingPath, m_dontDescendPaths,
                                                             m_lastSuccessfulEvent);
        m_pathingAction->setAutoSizeBundles(m_autoSizeBundles);
        m_pathingAction->setAutoDetectBundles(m_autoDetectBundles);
    }
    {
        std::lock_guard lock(m_channel->lock);
        m_channel->event.reset();
    }
    m_pathingAction->setReceiveDataBlock([channel = m_channel](const Dictionary& event) {
        if (event.empty()) {
            PVLogging::error("Enumerator: Failed to receive results.");
            return false;
        }
        std::lock_guard lock(channel->lock);
        channel->event = event;
        channel->wake.notify_all();
        return true;
    });

    if (isFirst) {
        Queue::global().async(
            [proxy = m_remoteProxy, action = m_pathingAction, channel = m_channel] {
                {
                    std::lock_guard lock(channel->lock);
                    channel->startDate = Date::now();
                }
                auto sent = proxy->sendAction(*action);
                std::lock_guard lock(channel->lock);
                channel->sendHasEnded = true;
                if (!sent)
                    channel->sendError = sent.error();
                channel->wake.notify_all();
            });
    } else {
        m_pathingAction->readResults();
    }

    std::unique_lock lock(m_channel->lock);
    const bool hasEvent = m_channel->wake.wait_for(lock, eventTimeLimit, [&] {
        return m_channel->event.has_value() || m_channel->sendHasEnded;
    });
    if (!m_channel->event) {
        // The walk's end is an event; a send that ends without one has failed.
        lock.unlock();
        const std::string why =
            !hasEvent ? fmt::format("The source sent nothing for {} seconds while walking {}",
                                    eventTimeLimit.count(), m_startingPath)
            : m_channel->sendError
                ? fmt::format("The walk of {} failed: {}", m_startingPath,
                              m_channel->sendError->description())
                : fmt::format("The walk of {} ended before its end", m_startingPath);
        PVLogging::error("Enumerator ERROR: {}", why);
        walkFailed(why);
    }
    Dictionary event = std::move(*m_channel->event);
    m_channel->event.reset();
    lock.unlock();
    m_lastSuccessfulEvent = event;
    m_pathingAction->setRestartPoint(event);
    return event;
}

std::uint64_t PVNetworkDirectoryEnumerator::entryTypeOf(const Dictionary& event) const {
    return lookUp(event, PVNDE_EntryTypeKey).asUnsigned().value_or(0);
}

std::string PVNetworkDirectoryEnumerator::currentPath() const {
    return lookUp(m_currentFileInfo, PVNDE_PathKey).asString().value_or("");
}

std::optional<Path> PVNetworkDirectoryEnumerator::nextObject() {
    if (m_doneEnumerating)
        return std::nullopt;
    if (std::exchange(m_skipNext, false))
        return Path(currentPath());
    while (true) {
        m_currentFileInfo = nextEvent();
        const std::uint64_t type = entryTypeOf(m_currentFileInfo);
        const std::string path = currentPath();
        if (type == typeValue(Type::Ignored)) {
            PVLogging::info("Enumerator: Ignoring {} from source.", path);
            continue;
        }
        if (type == typeValue(Type::End)) {
            logEnumerationSummary();
            {
                std::lock_guard lock(m_channel->lock);
                m_channel->startDate.reset();
            }
            m_doneEnumerating = true;
            m_pathingAction->setReadResultsResult(true);
            return std::nullopt;
        }
        if (type == typeValue(Type::Error) || type == typeValue(Type::Unknown)) {
            PVLogging::error("Enumerator ERROR: Received {} response from source for {} ({}).",
                             type == typeValue(Type::Error) ? "Error" : "Unknown", path,
                             lookUp(m_currentFileInfo, PVNDE_ErrorKey).asString().value_or(""));
            continue;
        }
        PVLogging::verbose("Enumerator: Received: {}", path);
        m_currentEntryType = type;
        return Path(path);
    }
}

bool PVNetworkDirectoryEnumerator::isCurrentPathADirectory() const {
    const std::uint64_t type = entryTypeOf(m_currentFileInfo);
    return type == typeValue(Type::PreorderDirectory) ||
           type == typeValue(Type::PostorderDirectory) || type == typeValue(Type::PreorderBundle);
}

bool PVNetworkDirectoryEnumerator::isPreorderDirectory() const {
    return m_currentEntryType == typeValue(Type::PreorderDirectory) ||
           m_currentEntryType == typeValue(Type::PreorderBundle);
}

bool PVNetworkDirectoryEnumerator::isPostorderDirectory() const {
    return m_currentEntryType == typeValue(Type::PostorderDirectory);
}

bool PVNetworkDirectoryEnumerator::isCurrentPathARegularDirectory() const {
    const Value& attributes = lookUp(m_currentFileInfo, PVNDE_AttributesKey);
    return !attributes[PVNDE_IsMountTriggerKey].isTrue() && !attributes[PVNDE_IsVolumeKey].isTrue();
}

bool PVNetworkDirectoryEnumerator::isCurrentPathARegularFile() const {
    const std::uint64_t type = entryTypeOf(m_currentFileInfo);
    return type == typeValue(Type::File) || type == typeValue(Type::OtherFile) ||
           type == typeValue(Type::HardLink) || type == typeValue(Type::Clone);
}

bool PVNetworkDirectoryEnumerator::isCurrentPathAHardLink() const {
    return m_currentEntryType == typeValue(Type::HardLink);
}

bool PVNetworkDirectoryEnumerator::isCurrentPathAClone() const {
    return m_currentEntryType == typeValue(Type::Clone);
}

bool PVNetworkDirectoryEnumerator::isCurrentPathABundle() {
    if (isPostorderDirectory())
        raise(Misuse::BundleTestOfPostorder);
    return entryTypeOf(m_currentFileInfo) == typeValue(Type::PreorderBundle);
}

bool PVNetworkDirectoryEnumerator::isCurrentPathAPlatformBinary() {
    if (!isPreorderDirectory())
        PVLogging::info("ERROR: Non-preorder directory is being checked for being a platform "
                        "binary: {}",
                        currentPath());
    const Value& value = lookUp(m_currentFileInfo, PVNDE_PlatformBinaryKey);
    if (!value.isNumber())
        return false;
    if (value.asInteger() == 3)
        return false;
    return value.asReal().value_or(0) != 0;
}

std::optional<packages::BundleInfo> PVNetworkDirectoryEnumerator::bundleInfoAtCurrentPath() {
    if (isPostorderDirectory())
        raise(Misuse::BundleInfoOfPostorder);
    const Value& info = lookUp(m_currentFileInfo, PVNDE_BundleInfoKey);
    if (!info.is(Value::Kind::Dictionary))
        return std::nullopt;
    return packages::BundleInfo::fromDictionary(info.dictionary());
}

std::uint64_t PVNetworkDirectoryEnumerator::filesystemSizeOfCurrentPath() {
    if (isCurrentPathAHardLink() || isCurrentPathAClone())
        return 0;
    return lookUp(m_currentFileInfo, PVNDE_TotalBytesKey).asUnsigned().value_or(0);
}

PVSizeAndCount PVNetworkDirectoryEnumerator::skipDescendantsReturningSizeAndCount() {
    if (!isPreorderDirectory())
        raise(Misuse::SkipOfNonPreorder);
    const std::string start = currentPath();
    PVSizeAndCount total;
    while (true) {
        total.size += lookUp(m_currentFileInfo, PVNDE_TotalBytesKey).asUnsigned().value_or(0);
        total.count += lookUp(m_currentFileInfo, PVNDE_TotalFilesKey).asUnsigned().value_or(1);
        if (!nextObject() || currentPath() == start)
            break;
    }
    m_skipNext = !m_doneEnumerating;
    return total;
}

void PVNetworkDirectoryEnumerator::skipDescendants() {
    if (isPostorderDirectory())
        raise(Misuse::SkipOfPostorder);
    // Anything but a pre-order directory would have no second entry to stop at.
    if (!isPreorderDirectory())
        raise(Misuse::SkipOfNonPreorder);
    const std::string start = currentPath();
    while (nextObject() && currentPath() != start) {
    }
    m_skipNext = !m_doneEnumerating;
}

void PVNetworkDirectoryEnumerator::logEnumerationSummary() {
    std::optional<Date> start;
    {
        std::lock_guard lock(m_channel->lock);
        start = m_channel->startDate;
    }
    if (!start) {
        PVLogging::info("Enumeration Summary:\nPath\t=\t{}\nTime\t=\tCould not determine",
                        m_startingPath);
        return;
    }
    const Date end = Date::now();
    const std::string rule(31, '-');
    PVLogging::info("\n{}\nEnumeration Summary:\nPath\t:\t{}\nTime\t:\t{}\nStart date\t:\t{}\nEnd "
                    "date\t:\t{}\n{}\n",
                    rule, m_startingPath, durationText(end - *start), dateText(*start),
                    dateText(end), rule);
}

} // namespace portavo
