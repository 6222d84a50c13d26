#pragma once

#include "platform/base/Result.h"
#include "platform/base/queues/Clock.h"
#include "platform/files/Files.h"
#include "platform/system/processes/Environment.h"
#include "platform/system/processes/ProcessHandle.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace portavo {

/// A child process, started without a shell. Thread-safe. One that still runs when its object
/// goes is killed.
class Process {
public:
    using OutputHandler = std::function<void(std::string_view bytes)>;

    struct Launch {
        HostPath program;
        std::vector<std::string> arguments;
        /// Set on top of this process's environment.
        environment::Variables environment;
        /// What the child reads on its standard input.
        std::string input;
        /// Called on one thread of the process's own. Without a handler the child shares ours.
        OutputHandler onOutput;
        OutputHandler onErrorOutput;
        std::optional<files::Owner> runAs;
        std::optional<HostPath> workingFolder;
        /// In a process group of its own, which what a terminal sends to this process's group, a
        /// hang-up or an interrupt, does not reach.
        bool leadsProcessGroup = false;
        /// Ended with SIGTERM when the thread that starts it ends, as this whole process does when
        /// it is killed: for a child that must not go on without it.
        bool endsWithParent = false;
    };

    struct Exit {
        /// The exit status, or the signal's number.
        int status = 0;
        bool bySignal = false;
        /// The most memory that the child, or one of the children it waited for, held at once.
        std::uint64_t peakMemoryKiB = 0;
        bool succeeded() const { return status == 0 && !bySignal; }
    };

    static Result<Process> start(Launch launch);
    /// Runs the child to its end. After `limit` it is killed, which gives PlatformError::TimedOut.
    static Result<Exit> run(Launch launch, std::optional<Seconds> limit = {});

    /// How a tool of this computer is started: from Portavo's installation, and told the root in
    /// PORTAVO_ROOT. ENOENT if there is no such tool.
    static Result<Launch> tool(const Path& toolPath, std::vector<std::string> arguments = {});

    Process(Process&&) noexcept;
    Process& operator=(Process&&) noexcept;
    ~Process();

    int id() const;
    /// A handle of the child for another owner, which means this child even once it has ended.
    ProcessHandle handle() const;
    bool isRunning() const;
    /// Does nothing once the child has ended.
    void signal(int number) const;

    /// Returns after the last output was handled.
    Exit wait() const;
    std::optional<Exit> waitFor(Seconds limit) const;

private:
    struct State;
    explicit Process(std::unique_ptr<State> state);

    std::unique_ptr<State> m_state;
};

/// Ends this process at once with that status. No destructor runs, since other threads may be at
/// work, but the handlers given to atProcessExit() do, last one first.
[[noreturn]] void exitProcess(int status);
void atProcessExit(std::function<void()> handler);

std::uint32_t effectiveUserId();
/// The user who started the process, whatever rights it has taken on since.
std::uint32_t realUserId();

} // namespace portavo
