#pragma once

#include "platform/base/Format.h"
#include "platform/base/Guarded.h"
#include "platform/system/Installation.h"
#include "platform/system/processes/Process.h"
#include "support/Testing.h"
#include "support/VethLink.h"

#include <csignal>
#include <sstream>

namespace portavo::test {

/// portavo-pairpeer in a network namespace of its own, joined to the test's by veth pairs: each
/// link is "pvNLa" here (10.77.N*4+L.1) and "pvNLb" there (.2). The test process has a network
/// namespace of its own already, so the names are the test's alone.
class NamespacedPeer {
public:
    NamespacedPeer(int number, std::vector<std::string> arguments, int links = 1)
        : m_number(number) {
        std::vector<std::string> command{
            "--net", "--", installation::program("portavo-pairpeer").bytes, "--address", "0.0.0.0"};
        command.insert(command.end(), arguments.begin(), arguments.end());
        m_process.emplace(
            must(Process::start({.program = HostPath("/usr/bin/unshare"),
                                 .arguments = std::move(command),
                                 .onOutput = [output = m_output](std::string_view bytes) {
                                     output->with([&](std::string& text) { text += bytes; });
                                 }})));
        EXPECT_TRUE(eventually([&] { return output().contains("\n"); }));
        std::string word;
        std::istringstream line(output());
        line >> word >> port >> key;
        const std::string pid = std::to_string(m_process->id());
        runTool("/usr/bin/nsenter", {"-t", pid, "-n", "ip", "link", "set", "lo", "up"});
        for (int link = 0; link < links; ++link)
            addLink(link);
    }

    ~NamespacedPeer() {
        if (m_process && m_process->isRunning())
            kill();
        // The pairs would go with the namespace, but not at once.
        for (int link = 0; link < m_links; ++link)
            (void)Process::run({.program = HostPath("/usr/sbin/ip"),
                                .arguments = {"link", "del", here(link)},
                                .onErrorOutput = [](std::string_view) {}});
    }

    std::string here(int link) const { return fmt::format("pv{}{}a", m_number, link); }
    std::string there(int link) const { return fmt::format("pv{}{}b", m_number, link); }
    std::string address(int link) const { return fmt::format("10.77.{}.2", m_number * 4 + link); }

    void addLink(int link) {
        const std::string pid = std::to_string(m_process->id());
        const std::string subnet = fmt::format("10.77.{}.", m_number * 4 + link);
        m_links = std::max(m_links, link + 1);
        runTool("/usr/sbin/ip", {"link", "add", here(link), "type", "veth", "peer", "name",
                                 there(link), "netns", pid});
        runTool("/usr/sbin/ip", {"addr", "add", subnet + "1/24", "dev", here(link)});
        runTool("/usr/sbin/ip", {"link", "set", here(link), "up"});
        runTool("/usr/bin/nsenter",
                {"-t", pid, "-n", "ip", "addr", "add", subnet + "2/24", "dev", there(link)});
        runTool("/usr/bin/nsenter", {"-t", pid, "-n", "ip", "link", "set", there(link), "up"});
    }
    void removeLink(int link) { runTool("/usr/sbin/ip", {"link", "del", here(link)}); }

    int pid() const { return m_process->id(); }
    std::string output() const { return m_output->get(); }
    bool said(std::string_view line) const { return output().contains(line); }
    /// Withdraws its advertisement, and ends.
    void terminate() {
        m_process->signal(SIGTERM);
        m_process->wait();
    }
    void kill() {
        m_process->signal(SIGKILL);
        m_process->wait();
    }

    std::uint16_t port = 0;
    std::string key;

private:
    int m_number;
    int m_links = 0;
    std::shared_ptr<Guarded<std::string>> m_output = std::make_shared<Guarded<std::string>>();
    std::optional<Process> m_process;
};

} // namespace portavo::test
