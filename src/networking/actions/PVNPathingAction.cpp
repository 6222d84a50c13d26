#include "networking/actions/PVNPathingAction.h"

#include "networking/PVNStream.h"
#include "platform/base/ScopeGuard.h"

namespace portavo {
namespace {

/// The action whose closure this thread runs: a closure that asks for the next event gets it
/// after it has returned, and not inside itself.
thread_local const PVNPathingAction* deliveringAction = nullptr;

void deliverOn(const PVNPathingAction& action, const PVNPathingAction::ReceiveDataBlock& deliver,
               const Dictionary& event) {
    const PVNPathingAction* outer = std::exchange(deliveringAction, &action);
    deliver(event);
    deliveringAction = outer;
}

} // namespace

PVNPathingAction::PVNPathingAction(Path startingPath, std::set<Path> dontDescendPaths,
                                   std::optional<Dictionary> restartPoint)
    : m_startingPath(std::move(startingPath)),
      m_dontDescendPaths(std::move(dontDescendPaths)),
      m_restartPoint(std::move(restartPoint)) {}

std::string PVNPathingAction::description() const {
    std::lock_guard lock(m_lock);
    return fmt::format("<{} {}: {}, {} not entered, restart at {}>",
                       descriptionForActionID(actionID()), uniqueID(), m_startingPath,
                       m_dontDescendPaths.size(),
                       m_restartPoint ? lookUp(*m_restartPoint, PVNDE_PathKey).description()
                                      : std::string("the start"));
}

void PVNPathingAction::setReceiveDataBlock(ReceiveDataBlock block) {
    std::lock_guard lock(m_lock);
    m_receive = std::move(block);
}

void PVNPathingAction::readResults() {
    ReceiveDataBlock deliver;
    Dictionary event;
    {
        std::lock_guard lock(m_lock);
        // An event that has arrived goes out at once on this thread: a walk makes one for each
        // item, and waking the sender's thread for each would cost more than the walk.
        if (m_owed == 0 && !m_received.empty() && m_receive && deliveringAction != this) {
            event = std::move(m_received.front());
            m_received.pop_front();
            deliver = m_receive;
        } else {
            ++m_owed;
            m_wake.notify_all();
        }
    }
    if (deliver)
        deliverOn(*this, deliver, event);
}

void PVNPathingAction::setRestartPoint(Dictionary event) {
    std::lock_guard lock(m_lock);
    m_restartPoint = std::move(event);
}

void PVNPathingAction::setReadResultsResult(bool result) {
    std::lock_guard lock(m_lock);
    m_readerIsDone = result;
    m_wake.notify_all();
}

Value PVNPathingAction::request() const {
    std::lock_guard lock(m_lock);
    Array skipped;
    for (const Path& path : m_dontDescendPaths)
        skipped.emplace_back(Data{path.string()});
    Dictionary request{{"StartingPath", Data{m_startingPath.string()}},
                       {"DontDescend", std::move(skipped)},
                       {"AutoSizeBundles", m_autoSizeBundles},
                       {"AutoDetectBundles", m_autoDetectBundles}};
    if (m_restartPoint)
        put(request, "RestartPoint", *m_restartPoint);
    return request;
}

Result<void> PVNPathingAction::exchange(PVNStream& stream) {
    // Fetched ahead of the reader, as far as the stream's credit lets the source run. A send
    // again resumes after the restart point, so what this one fetched goes with it.
    const auto forgetReceived = [this] {
        std::lock_guard lock(m_lock);
        m_received.clear();
    };
    forgetReceived();
    const ScopeGuard forget(forgetReceived);
    while (true) {
        ReceiveDataBlock deliver;
        Dictionary event;
        {
            std::unique_lock lock(m_lock);
            m_wake.wait(lock, [&] { return m_readerIsDone || m_owed > 0; });
            if (m_readerIsDone)
                return {};
            if (!m_received.empty()) {
                --m_owed;
                deliver = m_receive;
                if (deliver) {
                    event = std::move(m_received.front());
                    m_received.pop_front();
                }
            }
        }
        if (deliver) {
            deliverOn(*this, deliver, event);
            continue;
        }
        auto message = TRY(receiveFromSource(stream));
        if (message.tag == PVNActionMessage::Tag::Answer) {
            // The source ends a walk only after its last event, or when it cannot make one.
            (void)TRY(readAnswer(message));
            return fail(malformed("the end of the walk"));
        }
        if (message.tag != PVNActionMessage::Tag::Events)
            return fail(malformed("events"));
        const Value batch = TRY(message.value());
        std::lock_guard lock(m_lock);
        for (const Value& event : batch.array())
            if (event.is(Value::Kind::Dictionary) && !event.dictionary().empty())
                m_received.push_back(event.dictionary());
    }
}

} // namespace portavo
