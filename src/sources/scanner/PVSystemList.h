#pragma once

#include "platform/base/queues/Queue.h"
#include "sources/PVLongTermIdentifier.h"

#include <map>
#include <memory>
#include <vector>

namespace portavo {

class PVSystem_Daemon;

/// One of the scanner's lists of systems, with the serial queue that guards it. Only the scanner
/// changes it. Thread-safe.
class PVSystemList {
public:
    using Entries = std::map<PVPrimaryIdentifier, std::shared_ptr<PVSystem_Daemon>>;

    explicit PVSystemList(std::string queueLabel) : m_queue(Queue::serial(std::move(queueLabel))) {}

    const Queue& queue() const { return m_queue; }

    /// Calls the function with the entries, on the list's queue. It must not wait for the scanner.
    template <typename Function>
    auto with(Function&& function) {
        if (m_queue.isCurrent())
            return function(m_entries);
        return m_queue.sync([&] { return function(m_entries); });
    }

    /// A snapshot.
    std::vector<std::shared_ptr<PVSystem_Daemon>> systems();
    std::shared_ptr<PVSystem_Daemon> find(const PVPrimaryIdentifier& identifier);
    /// False if the list does not hold this very object.
    bool erase(const std::shared_ptr<PVSystem_Daemon>& system);

private:
    const Queue m_queue;
    Entries m_entries;
};

} // namespace portavo
