#pragma once

#include "platform/files/Path.h"

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace portavo {

class PVValueTransformer;
class Process;

/// Runs one of this computer's tools and hands its standard output over a line at a time. A line
/// is what comes before a newline byte, which is dropped; a carriage return before it stays. A
/// line that is not UTF-8 is passed over, and a last line without a newline is never returned.
///
/// The tool runs on while the caller reads; once the caller is some way behind, the tool waits
/// for it. Destroying the enumerator terminates a tool that still runs. Use it from one thread.
class TaskOutputLineEnumerator {
public:
    /// Null for an empty path or a tool that cannot be started, which is logged. Without
    /// arguments the tool gets none. Its standard input and error are this process's.
    static std::unique_ptr<TaskOutputLineEnumerator>
    create(const Path& launchPath, const std::optional<std::vector<std::string>>& arguments);
    ~TaskOutputLineEnumerator();

    /// Every line goes through it; a line that it turns into none ends the enumeration.
    void setPathTransformer(std::shared_ptr<const PVValueTransformer> transformer);
    /// None at the end of the output.
    std::optional<std::string> nextObject();

private:
    struct Output;
    TaskOutputLineEnumerator(std::shared_ptr<Output> output, std::unique_ptr<Process> task);
    /// The first whole line that the buffer holds. A line that is not UTF-8 is taken out all the
    /// same, so that the next call finds the one after it.
    std::optional<std::optional<std::string>> takeBufferedLine();

    std::shared_ptr<Output> m_output;
    std::unique_ptr<Process> m_task;
    std::string m_bufferData;
    std::shared_ptr<const PVValueTransformer> m_pathTransformer;
    std::thread m_watcher;
};

} // namespace portavo
