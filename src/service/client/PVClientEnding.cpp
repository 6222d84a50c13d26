#include "service/client/PVClientEnding.h"

#include "platform/base/queues/Semaphore.h"
#include "platform/system/processes/Signals.h"

#include <array>
#include <csignal>
#include <mutex>

namespace portavo {

struct PVClientEnding::State {
    mutable std::mutex mutex;
    std::optional<int> signal;
    /// In the order of Part, which is the order in which they end.
    std::array<std::shared_ptr<const ProcessHandle>, 2> processes;
    std::function<void()> closeWindow;
    /// The signal has ended the window, and the daemon's turn has come.
    bool endsDaemon = false;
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

void PVClientEnding::routeSignals(std::function<void()> closeWindow) {
    {
        const std::lock_guard lock(m_state->mutex);
        m_state->closeWindow = std::move(closeWindow);
    }
    signals::route({SIGINT, SIGTERM, SIGHUP}, [this](int number) { take(number); });
}

void PVClientEnding::take(int number) {
    std::shared_ptr<const ProcessHandle> client;
    std::function<void()> closeWindow;
    {
        const std::lock_guard lock(m_state->mutex);
        // A second signal finds everything on its way already.
        if (m_state->signal)
            return;
        m_state->signal = number;
        client = m_state->processes[static_cast<std::size_t>(Part::Client)];
        closeWindow = m_state->closeWindow;
    }
    // The main thread gives up its waits meanwhile; where it waits for the window, that ends it.
    m_state->came.set();
    if (client) {
        client->signal(SIGTERM);
        std::ignore = client->waitFor(clientStopLimit);
    }
    if (closeWindow)
        closeWindow();
    std::shared_ptr<const ProcessHandle> daemon;
    {
        const std::lock_guard lock(m_state->mutex);
        m_state->endsDaemon = true;
        daemon = m_state->processes[static_cast<std::size_t>(Part::Daemon)];
    }
    if (daemon)
        daemon->signal(SIGTERM);
}

void PVClientEnding::keep(Part part, ProcessHandle process) {
    auto kept = std::make_shared<const ProcessHandle>(std::move(process));
    const std::lock_guard lock(m_state->mutex);
    if (m_state->signal && (part == Part::Client || m_state->endsDaemon))
        kept->signal(SIGTERM);
    m_state->processes[static_cast<std::size_t>(part)] = std::move(kept);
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
