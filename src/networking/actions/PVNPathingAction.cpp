#include "networking/actions/PVNPathingAction.h"

#include "networking/PVNStream.h"

namespace portavo {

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
    std::lock_guard lock(m_lock);
    ++m_owed;
    m_wake.notify_all();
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
    // Fetched ahead of the reader, as far as the stream's credit lets the source run.
    std::deque<Dictionary> received;
    while (true) {
        ReceiveDataBlock deliver;
        {
            std::unique_lock lock(m_lock);
            m_wake.wait(lock, [&] { return m_readerIsDone || m_owed > 0; });
            if (m_readerIsDone)
                return {};
            if (!received.empty()) {
                --m_owed;
                deliver = m_receive;
            }
        }
        if (deliver) {
            Dictionary event = std::move(received.front());
            received.pop_front();
            deliver(event);
            continue;
        }
        auto message = PVNActionMessage::receive(stream);
        if (!message)
            return fail(message.error().domain() == PVNStreamErrorDomain ? noAnswer(message.error())
                                                                         : message.error());
        if (message->tag == PVNActionMessage::Tag::Answer) {
            // The source ends a walk only after its last event, or when it cannot make one.
            (void)TRY(readAnswer(*message));
            return fail(malformed("the end of the walk"));
        }
        if (message->tag != PVNActionMessage::Tag::Events)
            return fail(malformed("events"));
        const Value batch = TRY(message->value());
        for (const Value& event : batch.array())
            if (event.is(Value::Kind::Dictionary) && !event.dictionary().empty())
                received.push_back(event.dictionary());
    }
}

} // namespace portavo
