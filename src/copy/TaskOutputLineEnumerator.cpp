#include "copy/TaskOutputLineEnumerator.h"

#include "engine/PVValueTransformer.h"
#include "platform/base/text/Text.h"
#include "platform/system/processes/Process.h"
#include "utils/PVLogging.h"

#include <condition_variable>
#include <csignal>
#include <mutex>
#include <thread>

namespace portavo {
namespace {

/// How far the tool may run ahead of its reader.
constexpr std::size_t bytesAhead = 1 << 20;
/// How long a tool that is told to end may take before it is killed.
constexpr Seconds terminationLimit = 5s;

} // namespace

/// What the tool has written and the reader not yet taken. The tool's output thread waits here
/// while the reader is behind, as a full pipe would hold the tool up.
struct TaskOutputLineEnumerator::Output {
    std::mutex lock;
    std::condition_variable changed;
    std::string bytes;
    bool ended = false;
    bool closing = false;

    void append(std::string_view more) {
        std::unique_lock hold(lock);
        changed.wait(hold, [&] { return bytes.size() < bytesAhead || closing; });
        if (closing)
            return;
        bytes.append(more);
        changed.notify_all();
    }

    /// Waits for more output; false at its end.
    bool take(std::string& into) {
        std::unique_lock hold(lock);
        changed.wait(hold, [&] { return !bytes.empty() || ended; });
        if (bytes.empty())
            return false;
        into.append(bytes);
        bytes.clear();
        changed.notify_all();
        return true;
    }

    void end() {
        const std::lock_guard hold(lock);
        ended = true;
        changed.notify_all();
    }
};

std::unique_ptr<TaskOutputLineEnumerator>
TaskOutputLineEnumerator::create(const Path& launchPath,
                                 const std::optional<std::vector<std::string>>& arguments) {
    if (launchPath.empty())
        return nullptr;
    auto output = std::make_shared<Output>();
    Result<Process> task = [&]() -> Result<Process> {
        Process::Launch launch =
            TRY(Process::tool(launchPath, arguments.value_or(std::vector<std::string>())));
        launch.onOutput = [output](std::string_view bytes) { output->append(bytes); };
        return Process::start(std::move(launch));
    }();
    if (!task) {
        PVLogging::error("{}", task.error());
        return nullptr;
    }
    return std::unique_ptr<TaskOutputLineEnumerator>(new TaskOutputLineEnumerator(
        std::move(output), std::make_unique<Process>(std::move(*task))));
}

TaskOutputLineEnumerator::TaskOutputLineEnumerator(std::shared_ptr<Output> output,
                                                   std::unique_ptr<Process> task)
    : m_output(std::move(output)),
      m_task(std::move(task)),
      // wait() returns once the last output was handed over, which is the output's end.
      m_watcher([output = m_output, &tool = *m_task] {
          tool.wait();
          output->end();
      }) {}

TaskOutputLineEnumerator::~TaskOutputLineEnumerator() {
    m_task->signal(SIGTERM);
    {
        const std::lock_guard hold(m_output->lock);
        m_output->closing = true;
        m_output->changed.notify_all();
    }
    if (!m_task->waitFor(terminationLimit))
        m_task->signal(SIGKILL);
    m_watcher.join();
}

void TaskOutputLineEnumerator::setPathTransformer(
    std::shared_ptr<const PVValueTransformer> transformer) {
    m_pathTransformer = std::move(transformer);
}

std::optional<std::optional<std::string>> TaskOutputLineEnumerator::takeBufferedLine() {
    const std::size_t newline = m_bufferData.find('\n');
    if (newline == std::string::npos)
        return std::nullopt;
    std::string line = m_bufferData.substr(0, newline);
    m_bufferData.erase(0, newline + 1);
    if (!text::isUtf8(line))
        return std::optional<std::string>();
    return std::optional(std::move(line));
}

std::optional<std::string> TaskOutputLineEnumerator::nextObject() {
    std::optional<std::string> line;
    while (!line) {
        if (const std::optional<std::optional<std::string>> buffered = takeBufferedLine()) {
            // A line that is not UTF-8 is dropped, and the next one may be buffered already.
            line = *buffered;
            continue;
        }
        if (!m_output->take(m_bufferData))
            return std::nullopt;
    }
    if (!m_pathTransformer)
        return line;
    return m_pathTransformer->transformedValue(Value(std::move(*line)));
}

} // namespace portavo
