#include "service/client/PVClientEnding.h"

#include "platform/base/queues/Semaphore.h"
#include "platform/system/processes/ProcessHandle.h"
#include "platform/system/processes/Signals.h"

#include <array>
#include <csignal>
#include <mutex>

namespace portavo {

struct PVClientEnding::State {
    mutable std::mutex mutex;
    std::optional<int> signal;
    /// In the order of Part, which is the order in which they end.
    std::array<ProcessHandle, 2> processes;
    std::function<void()> also;
    const Event came;
};

PVClientEnding::PVClientEnding() : m_state(std::make_unique<State>()) {}
PVClientEnding::~PVClientEnding() = default;

void PVClientEnding::holdSignals() {
    signals::hold({SIGINT, SIGTERM, SIGHUP});
}

PVClientEnding& PVClientEnding::shared() {
    static auto& made = *new PVClientEnding;
    return made;
}

void PVClientEnding::routeSignals(std::function<void()> also) {
    {
        const std::lock_guard lock(m_state->mutex);
        m_state->also = std::move(also);
    }
    signals::route({SIGINT, SIGTERM, SIGHUP}, [this](int number) { take(number); });
}

void PVClientEnding::take(int number) {
    std::function<void()> also;
    {
        const std::lock_guard lock(m_state->mutex);
        // A second signal finds everything on its way already.
        if (m_state->signal)
            return;
        m_state->signal = number;
        for (const ProcessHandle& process : m_state->processes)
            process.signal(SIGTERM);
        also = m_state->also;
    }
    m_state->came.set();
    if (also)
        also();
}

void PVClientEnding::keep(Part part, int processId) {
    ProcessHandle process(processId);
    const std::lock_guard lock(m_state->mutex);
    if (m_state->signal)
        process.signal(SIGTERM);
    m_state->processes[static_cast<std::size_t>(part)] = std::move(process);
}

std::optional<int> PVClientEnding::signal() const {
    const std::lock_guard lock(m_state->mutex);
    return m_state->signal;
}

bool PVClientEnding::waitForSignal(Seconds limit) const {
    return m_state->came.waitFor(limit);
}

std::optional<int> PVClientEnding::exitStatus() const {
    const auto number = signal();
    return number ? std::optional(128 + *number) : std::nullopt;
}

} // namespace portavo
