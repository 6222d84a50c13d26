/*
 * Runs a program under unshare in a new network namespace and collects what it writes. The process
 * has to be started first, since the link is made towards its process id; from then on the text
 * grows through the output callbacks, and times() and hasSaid() read snapshots of it.
 */
#include "support/NamespacedProgram.h"

#include "platform/system/Installation.h"
#include "support/Testing.h"

#include <csignal>

namespace portavo::test {

using namespace std::chrono_literals;

NamespacedProgram::NamespacedProgram(std::string_view program, std::vector<std::string> arguments,
                                     std::string link, std::string subnet) {
    // unshare replaces itself with the program, so m_process is the program and signals reach it
    // directly.
    std::vector<std::string> command{"--net", "--", installation::program(program).bytes};
    command.insert(command.end(), arguments.begin(), arguments.end());
    // Holds its own share of the buffer rather than this object, so the text lives for as long as
    // a callback may add to it.
    const auto keep = [output = m_output](std::string_view bytes) {
        output->with([&](std::string& text) { text += bytes; });
    };
    m_process.emplace(must(Process::start({.program = HostPath("/usr/bin/unshare"),
                                           .arguments = std::move(command),
                                           .onOutput = keep,
                                           .onErrorOutput = keep,
                                           .parentDeathSignal = SIGTERM})));
    m_link.emplace(m_process->id(), std::move(link), subnet);
}

NamespacedProgram::~NamespacedProgram() {
    if (m_process && m_process->isRunning())
        end(SIGTERM);
}

void NamespacedProgram::end(int signal) {
    m_process->signal(signal);
    std::ignore = m_process->waitFor(60s);
}

std::size_t NamespacedProgram::times(std::string_view words) const {
    std::size_t count = 0;
    const std::string text = output();
    // Moves on by one character, so overlapping matches count: "aa" stands twice in "aaa".
    for (std::size_t at = text.find(words); at != std::string::npos; at = text.find(words, at + 1))
        ++count;
    return count;
}

bool NamespacedProgram::hasSaid(std::string_view words, std::size_t count) const {
    // Exactly `count`, so output that is already past it does not match.
    return eventually([&] { return times(words) == count; });
}

std::optional<bool> NamespacedProgram::succeeded() const {
    if (m_process->isRunning())
        return std::nullopt;
    return m_process->wait().succeeded();
}

void NamespacedProgram::cut() {
    runTool("/usr/sbin/ip", {"link", "set", m_link->here, "down"});
}

void NamespacedProgram::restore() {
    runTool("/usr/sbin/ip", {"link", "set", m_link->here, "up"});
}

} // namespace portavo::test
