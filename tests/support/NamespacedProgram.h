#pragma once

#include "platform/base/Guarded.h"
#include "platform/system/processes/Process.h"
#include "support/VethLink.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace portavo::test {

/// A program of the rig in a network namespace of its own, joined to the test's by one VethLink
/// (link "pvw0", subnet "10.86.0."). Tests that run at once in one namespace pick links and
/// subnets apart. What the program writes to either stream is kept; it is ended with SIGTERM
/// when this goes, or when the thread that made this ends, so that a test that crashes or is
/// stopped leaves nothing of it behind.
class NamespacedProgram {
public:
    NamespacedProgram(std::string_view program, std::vector<std::string> arguments,
                      std::string link, std::string subnet);
    ~NamespacedProgram();
    NamespacedProgram(const NamespacedProgram&) = delete;
    NamespacedProgram& operator=(const NamespacedProgram&) = delete;

    std::string output() const { return m_output->get(); }
    bool said(std::string_view words) const { return output().contains(words); }
    /// How often the words stand in what it wrote.
    std::size_t times(std::string_view words) const;
    /// Whether the words come to stand `count` times in what it wrote. Its lines come through a
    /// pipe, which may be read after an answer that it sent later has arrived.
    bool hasSaid(std::string_view words, std::size_t count = 1) const;

    /// Whether it ended well; none while it runs.
    std::optional<bool> succeeded() const;
    /// Sends it the signal, and waits a while for it to end.
    void end(int signal);

    /// Takes the link down and up again, as a cable that is pulled and put back.
    void cut();
    void restore();

private:
    std::shared_ptr<Guarded<std::string>> m_output = std::make_shared<Guarded<std::string>>();
    std::optional<Process> m_process;
    std::optional<VethLink> m_link;
};

} // namespace portavo::test
