/*
 * Starts a child by fork and exec, feeds it input from a file in memory, and turns its output into
 * handler calls and its end into a stored exit. Process::start() opens the pipes, spawn() forks
 * and learns over a pipe of its own whether the exec worked, and a watcher thread then reads the
 * outputs, reaps the child and sets `ended`. Callers of wait() and waitFor() read the exit only
 * after that event. The handlers for this process's own end are kept apart, in one guarded list
 * that exitProcess() takes.
 */
#include "platform/system/processes/Process.h"

#include "platform/base/Format.h"
#include "platform/base/Guarded.h"
#include "platform/base/queues/Semaphore.h"
#include "platform/files/Anchor.h"
#include "platform/files/Resolve.h"
#include "platform/system/Installation.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <cstdio>
#include <ranges>
#include <thread>

namespace portavo {
namespace {

struct Pipe {
    FileDescriptor readEnd;
    FileDescriptor writeEnd;

    static Result<Pipe> open() {
        std::array<int, 2> ends{};
        // Both ends close on exec, so a child's program keeps only the copies that dup2 makes,
        // which do not carry the flag.
        TRY(files::check(::pipe2(ends.data(), O_CLOEXEC), "open", "a pipe"));
        return Pipe{FileDescriptor(ends[0]), FileDescriptor(ends[1])};
    }
};

/// One of the child's output streams. Without a handler it has no pipe.
struct Output {
    Pipe pipe;
    Process::OutputHandler handler;

    static Result<Output> open(Process::OutputHandler handler) {
        if (!handler)
            return {};
        // Only our end is made non-blocking: watch() tries both outputs whenever it wakes, and a
        // blocking read of the quiet one would stall it. The child's end blocks as programs
        // expect.
        Pipe pipe = TRY(Pipe::open());
        ::fcntl(pipe.readEnd.get(), F_SETFL, O_NONBLOCK);
        return Output{std::move(pipe), std::move(handler)};
    }

    /// False if nothing was waiting.
    bool forward() {
        // As much as a Linux pipe holds by default, so that one read can empty it. The last round
        // in watch() reads each pipe just once.
        std::array<char, 65536> buffer;
        const ssize_t count =
            pipe.readEnd ? ::read(pipe.readEnd.get(), buffer.data(), buffer.size()) : 0;
        // A count of 0 is the end of the stream. Dropping the descriptor then keeps poll() from
        // waking for it again and again. An error, such as EAGAIN on an empty pipe, leaves it
        // open.
        if (count > 0)
            handler({buffer.data(), static_cast<std::size_t>(count)});
        else if (count == 0)
            pipe.readEnd.reset();
        return count > 0;
    }
};

/// A file in memory, so that the child can take its time over reading.
Result<FileDescriptor> inputFile(std::string_view input) {
    FileDescriptor file(::memfd_create("input", MFD_CLOEXEC));
    // pwrite leaves the file position at 0, so the child reads from the first byte without a seek.
    if (!file || ::pwrite(file.get(), input.data(), input.size(), 0) != std::ssize(input))
        return files::lastError("write", "the input");
    return file;
}

// The pointers lead into the strings' own buffers, so the strings must stay alive and unchanged
// until the exec. execve finds the end of the list by the null: two strings give three entries.
std::vector<char*> pointersTo(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    pointers.reserve(strings.size() + 1);
    for (std::string& string : strings)
        pointers.push_back(string.data());
    pointers.push_back(nullptr);
    return pointers;
}

std::vector<std::string> environmentOf(const Process::Launch& launch) {
    environment::Variables variables = launch.environment;
    // A fault point is this process's: a tool it runs is killed only when asked for by name, or
    // when the point names the program that it is meant for.
    environment::Variables inherited = environment::all();
    if (const auto point = inherited.find("PORTAVO_FAULT_POINT");
        point != inherited.end() && !point->second.contains(':'))
        inherited.erase(point);
    // merge() adds only names that are not there yet, so the launch's own value wins over an
    // inherited one, for PORTAVO_FAULT_POINT too.
    variables.merge(inherited);
    std::vector<std::string> entries;
    entries.reserve(variables.size());
    for (const auto& [name, value] : variables) {
        std::string& entry = entries.emplace_back(name);
        entry += '=';
        entry += value;
    }
    return entries;
}

/// Runs between fork and exec, where only system calls are safe. Returns only on failure.
void becomeChild(const Process::Launch& launch, const std::array<int, 3>& streams,
                 char* const* arguments, char* const* variables, pid_t parent) {
    // Blocked and ignored signals outlive an exec. Without this reset, a child started from a
    // thread that called signals::hold() would begin with those signals blocked.
    sigset_t none{};
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    // A negative entry is a stream without a pipe, which stays the parent's: {5, -1, 9} replaces
    // input and errors and leaves the output alone. All from 3 up is then marked to close on exec,
    // not closed now, since the failure pipe must work until then.
    for (int stream = 0; stream < std::ssize(streams); ++stream) {
        if (streams[stream] >= 0 && ::dup2(streams[stream], stream) < 0)
            return;
    }
    ::close_range(streams.size(), ~0U, CLOSE_RANGE_CLOEXEC);
    if (launch.workingFolder && ::chdir(launch.workingFolder->bytes.c_str()) != 0)
        return;
    if (launch.leadsProcessGroup && ::setpgid(0, 0) != 0)
        return;
    if (launch.endsWithParent) {
        if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0)
            return;
        // One that ended before this is never seen to end.
        if (::getppid() != parent) {
            // No system call failed here, so the reason that spawn() passes to the parent is set
            // by hand.
            errno = ESRCH;
            return;
        }
    }
    // The user changes last, since without root's rights the groups could no longer be changed.
    // The C library's own functions would try to apply the change to every thread, which is not
    // for a forked child.
    if (launch.runAs && (::syscall(SYS_setgroups, 0, nullptr) != 0 ||
                         ::syscall(SYS_setgid, launch.runAs->group) != 0 ||
                         ::syscall(SYS_setuid, launch.runAs->user) != 0))
        return;
    ::execve(arguments[0], arguments, variables);
}

Result<pid_t> spawn(const Process::Launch& launch, const std::array<int, 3>& streams) {
    // All that allocates is done before the fork: another thread may hold the heap's lock at that
    // moment, and in the child nobody would ever release it.
    std::vector<std::string> arguments = launch.arguments;
    arguments.insert(arguments.begin(), launch.program.bytes);
    std::vector<std::string> variables = environmentOf(launch);
    const std::vector<char*> argumentPointers = pointersTo(arguments);
    const std::vector<char*> variablePointers = pointersTo(variables);

    // Tells a good start from a failed one. A successful exec closes the child's write end, so the
    // parent reads 0 bytes; a failed step sends its errno instead.
    Pipe failure = TRY(Pipe::open());
    const pid_t parent = ::getpid();
    const pid_t id = ::fork();
    if (id == 0) {
        becomeChild(launch, streams, argumentPointers.data(), variablePointers.data(), parent);
        // Taken before the write, which may change errno. The child then leaves by the bare system
        // call, so that it neither runs the parent's exit handlers nor flushes its copied buffers.
        const int number = errno;
        std::ignore = ::write(failure.writeEnd.get(), &number, sizeof number);
        ::syscall(SYS_exit_group, 127);
    }
    TRY(files::check(id, "start", launch.program.bytes));
    // Also here, so that the group is there once this returns, whichever of the two runs first.
    // The child may have run its program already, which then refuses.
    if (launch.leadsProcessGroup)
        ::setpgid(id, id);

    // While the parent holds a write end itself, the read below would never see the end of the
    // stream.
    failure.writeEnd.reset();
    int number = 0;
    if (TEMP_FAILURE_RETRY(::read(failure.readEnd.get(), &number, sizeof number)) <= 0)
        return id;
    ::waitpid(id, nullptr, 0);
    return fail(Error::posix(number, fmt::format("start {}", launch.program)));
}

Guarded<std::vector<std::function<void()>>>& exitHandlers() {
    // Never freed, so that no static destructor can take the list away from a thread that still
    // uses it.
    static auto& handlers = *new Guarded<std::vector<std::function<void()>>>;
    return handlers;
}

} // namespace

// Lives on the heap because the watcher holds a plain pointer to it, which must stay good when the
// Process is moved.
struct Process::State {
    pid_t id = 0;
    /// Unlike the id, this can never come to mean another process.
    FileDescriptor handle;
    std::array<Output, 2> outputs;
    Exit exit;
    // Set last, so whoever sees it set finds `exit` complete.
    Event ended;
    std::thread watcher;

    ~State() {
        // The kill keeps join() from waiting for a child that runs on. An output handler must not
        // destroy its own Process, as the watcher cannot join itself.
        if (watcher.joinable()) {
            signal(SIGKILL);
            watcher.join();
        }
    }

    void signal(int number) const {
        ::syscall(SYS_pidfd_send_signal, handle.get(), number, nullptr, 0);
    }

    // The child's end counts, not that of its pipes, which its own children may hold open.
    void watch() {
        for (bool isRunning = true; isRunning;) {
            std::array waits = {pollfd{handle.get(), POLLIN},
                                pollfd{outputs[0].pipe.readEnd.get(), POLLIN},
                                pollfd{outputs[1].pipe.readEnd.get(), POLLIN}};
            ::poll(waits.data(), waits.size(), -1);
            // The handle turns readable when the child ends. That round still forwards both
            // outputs, so the child's last words reach the handlers before `ended` is set.
            isRunning = waits[0].revents == 0;
            for (Output& output : outputs)
                output.forward();
        }
        int status = 0;
        rusage usage{};
        TEMP_FAILURE_RETRY(::wait4(id, &status, 0, &usage));
        // A child that exits with 3 gives {3, false}, one ended by SIGKILL {9, true}.
        exit = WIFSIGNALED(status) ? Exit{WTERMSIG(status), true} : Exit{WEXITSTATUS(status)};
        exit.peakMemoryKiB = static_cast<std::uint64_t>(usage.ru_maxrss);
        ended.set();
    }
};

Process::Process(std::unique_ptr<State> state) : m_state(std::move(state)) {}
Process::Process(Process&&) noexcept = default;
Process& Process::operator=(Process&&) noexcept = default;
Process::~Process() = default;

Result<Process> Process::start(Launch launch) {
    auto state = std::make_unique<State>();
    auto& [output, errors] = state->outputs;
    output = TRY(Output::open(std::move(launch.onOutput)));
    errors = TRY(Output::open(std::move(launch.onErrorOutput)));
    const FileDescriptor input = TRY(inputFile(launch.input));

    state->id =
        TRY(spawn(launch, {input.get(), output.pipe.writeEnd.get(), errors.pipe.writeEnd.get()}));
    // The child is not reaped yet, so its number still means this child even if it has ended
    // already.
    state->handle.reset(static_cast<int>(::syscall(SYS_pidfd_open, state->id, 0)));
    if (!state->handle) {
        // Kept first, as the cleanup may change errno. No watcher exists yet, so the child is
        // reaped here.
        const auto error = files::lastError("watch", launch.program.bytes);
        ::kill(state->id, SIGKILL);
        ::waitpid(state->id, nullptr, 0);
        return error;
    }
    output.pipe.writeEnd.reset();
    errors.pipe.writeEnd.reset();
    // Comes last, since from here on the thread uses the state without a lock.
    state->watcher = std::thread(&State::watch, state.get());
    return Process(std::move(state));
}

Result<Process::Exit> Process::run(Launch launch, std::optional<Seconds> limit) {
    const HostPath program = launch.program;
    const Process process = TRY(start(std::move(launch)));
    if (const auto exit = limit ? process.waitFor(*limit) : process.wait())
        return *exit;
    // Returning destroys `process`, and that kills and reaps the child.
    return fail(PlatformError::TimedOut, fmt::format("{} did not end in time", program));
}

Result<Process::Launch> Process::tool(const Path& toolPath, std::vector<std::string> arguments) {
    const auto program = installation::tool(toolPath);
    if (!program)
        return fail(Error::posix(ENOENT, fmt::format("start {}", toolPath)));
    const HostPath root = TRY(files::hostPath("/"));
    return Launch{.program = *program,
                  .arguments = std::move(arguments),
                  .environment = {{"PORTAVO_ROOT", root.bytes}}};
}

int Process::id() const {
    return m_state->id;
}

ProcessHandle Process::handle() const {
    return ProcessHandle(FileDescriptor(::fcntl(m_state->handle.get(), F_DUPFD_CLOEXEC, 0)));
}

bool Process::isRunning() const {
    return !m_state->ended.isSet();
}

void Process::signal(int number) const {
    m_state->signal(number);
}

Process::Exit Process::wait() const {
    m_state->ended.wait();
    return m_state->exit;
}

std::optional<Process::Exit> Process::waitFor(Seconds limit) const {
    return m_state->ended.waitFor(limit) ? std::optional(m_state->exit) : std::nullopt;
}

void exitProcess(int status) {
    const auto handlers = exitHandlers().exchange({});
    for (const auto& handler : std::views::reverse(handlers))
        handler();
    // _exit() flushes no streams, so this does, after the handlers, which may still print.
    std::fflush(nullptr);
    ::_exit(status);
}

void atProcessExit(std::function<void()> handler) {
    exitHandlers().with([&](auto& handlers) { handlers.push_back(std::move(handler)); });
}

std::uint32_t effectiveUserId() {
    return ::geteuid();
}

std::uint32_t realUserId() {
    return ::getuid();
}

} // namespace portavo
