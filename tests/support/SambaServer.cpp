/*
 * Runs a real smbd out of one temporary folder that holds its configuration, databases, logs and
 * the shared files. The constructor writes the configuration, adds the account with smbpasswd and
 * then starts the server; stop() and start() can follow each other later, on the same address and
 * files. Unless there is nothing to do, both probe port 445 before they return, so that a test
 * goes on with the server in the state it asked for.
 */
#include "support/SambaServer.h"

#include "platform/base/Format.h"
#include "support/Testing.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <fstream>
#include <sstream>
#include <thread>

namespace portavo::test {
namespace {

std::string freshAddress() {
    // Every address of 127/8 is on the loopback: one of its own for each server of each process.
    static std::atomic<int> servers = 0;
    const int number = servers++;
    // Process 1234 gives 100 + 34, 8 + 1 and 0 + 1 for its first server: 127.134.9.1. The last
    // part wraps after 250 servers of one process.
    return fmt::format("127.{}.{}.{}", 100 + getpid() % 150, (getpid() / 150) % 250 + 1,
                       number % 250 + 1);
}

bool answers(const std::string& address) {
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(445);
    ::inet_pton(AF_INET, address.c_str(), &where.sin_addr);
    const bool connected =
        ::connect(socket, reinterpret_cast<sockaddr*>(&where), sizeof where) == 0;
    ::close(socket);
    return connected;
}

void write(const HostPath& file, const std::string& contents) {
    std::ofstream(file.bytes) << contents;
}

} // namespace

SambaServer::SambaServer(std::optional<std::string> address)
    : m_share(m_folder.folder("share")), m_address(address ? *address : freshAddress()) {
    for (const char* name : {"private", "state", "cache", "lock", "pid", "log", "state/ncalrpc"})
        m_folder.folder(name);
    ::chmod(m_share.bytes.c_str(), 0755);
    const HostPath top = m_folder.path();
    // Binding to this one address lets several servers use port 445 side by side, and the folders
    // keep them from sharing a database, lock or pid file.
    write(top / "smb.conf", fmt::format("[global]\n"
                                        "  interfaces = {0}/8\n"
                                        "  bind interfaces only = yes\n"
                                        "  smb ports = 445\n"
                                        "  server role = standalone server\n"
                                        "  server min protocol = SMB2\n"
                                        "  disable netbios = yes\n"
                                        "  private dir = {1}/private\n"
                                        "  state directory = {1}/state\n"
                                        "  cache directory = {1}/cache\n"
                                        "  lock directory = {1}/lock\n"
                                        "  pid directory = {1}/pid\n"
                                        "  ncalrpc dir = {1}/state/ncalrpc\n"
                                        "  log file = {1}/log/log.%m\n"
                                        "  passdb backend = tdbsam:{1}/private/passdb.tdb\n"
                                        "  username map = {1}/users.map\n"
                                        "  load printers = no\n"
                                        "  disable spoolss = yes\n"
                                        "[{2}]\n"
                                        "  path = {3}\n"
                                        "  read only = yes\n"
                                        "  force user = root\n",
                                        m_address, top.bytes, shareName, m_share.bytes));
    // A share that takes a password alone is logged into as "guest".
    write(top / "users.map", fmt::format("nobody = {} guest\n", user));
    // With -s the password is read from standard input, where it has to stand twice. The account
    // goes into the database named in smb.conf, so that file is written first.
    const auto added =
        must(Process::run({.program = HostPath("/usr/bin/smbpasswd"),
                           .arguments = {"-c", (top / "smb.conf").bytes, "-s", "-a", "nobody"},
                           .input = fmt::format("{0}\n{0}\n", password),
                           .onOutput = [](std::string_view) {},
                           .onErrorOutput = [](std::string_view) {}}));
    EXPECT_TRUE(added.succeeded()) << "smbpasswd";
    start();
}

SambaServer::~SambaServer() {
    // The server has to end before the members go, since m_folder holds the files it works on.
    stop();
}

Url SambaServer::shareURL() const {
    return Url{.scheme = "smb", .host = m_address, .path = Path("/") / Path(shareName)};
}

void SambaServer::start() {
    if (isRunning())
        return;
    // -F keeps smbd in the foreground, so m_process is the server itself and not a parent that has
    // already exited.
    m_process.emplace(must(Process::start(
        {.program = HostPath("/usr/sbin/smbd"),
         .arguments = {"-s", (m_folder.path() / "smb.conf").bytes, "-F", "--debug-stdout", "-d0"},
         .onOutput = [](std::string_view) {},
         .onErrorOutput = [](std::string_view) {}})));
    EXPECT_TRUE(eventually([&] { return answers(m_address); })) << "smbd on " << m_address;
}

void SambaServer::stop() {
    if (!m_process)
        return;
    // The connections' processes go with the listener's.
    m_process->signal(SIGTERM);
    m_process->wait();
    m_process.reset();
    // Waits until the address is quiet, or the probe in a later start() could be answered by the
    // old server.
    EXPECT_TRUE(eventually([&] { return !answers(m_address); }));
}

std::set<std::string> shareFileSystemsMounted() {
    std::set<std::string> found;
    std::ifstream mounts("/proc/self/mountinfo");
    for (std::string line; std::getline(mounts, line);) {
        if (!line.contains(" - fuse.smbnetfs "))
            continue;
        // The fifth field is the mount point: "36 25 0:31 / /mnt/a" at the start of a line gives
        // /mnt/a. A space within a path stays written as \040.
        std::istringstream fields(line);
        std::string id, parent, device, root, mountPoint;
        fields >> id >> parent >> device >> root >> mountPoint;
        found.insert(mountPoint);
    }
    return found;
}

} // namespace portavo::test
