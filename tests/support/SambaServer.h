#pragma once

#include "platform/base/text/Url.h"
#include "platform/system/processes/Process.h"
#include "support/TemporaryFolder.h"

#include <optional>
#include <set>
#include <string>

namespace portavo::test {

/// A file server of the test's own on a loopback address that no other test uses, with one share
/// "backups" of a folder of the host that the test fills. Its one account is "anna", with the
/// password below, also as "guest" for a share that takes a password alone. The account is "nobody"
/// on the host, so that nothing of the host's own accounts is touched, and the share is read as
/// root, as a backup device reads its disks.
class SambaServer {
public:
    static constexpr char user[] = "anna";
    static constexpr char password[] = "s3cret \"quoted\" \\ pass";
    static constexpr char shareName[] = "backups";

    /// On an address of the loopback of its own, or on `address`, which an interface must have.
    explicit SambaServer(std::optional<std::string> address = std::nullopt);
    ~SambaServer();
    SambaServer(const SambaServer&) = delete;
    SambaServer& operator=(const SambaServer&) = delete;

    /// The folder that the share serves.
    const HostPath& shareFolder() const { return m_share; }
    const std::string& address() const { return m_address; }
    /// "smb://<address>/backups".
    Url shareURL() const;

    /// Ends the server at once, as a server that goes away.
    void stop();
    /// Starts it again on the same address, with the same share.
    void start();
    bool isRunning() const { return m_process && m_process->isRunning(); }

private:
    TemporaryFolder m_folder;
    HostPath m_share;
    std::string m_address;
    std::optional<Process> m_process;
};

/// Where the file systems of shares are mounted now. Other tests may mount theirs meanwhile, so a
/// test compares what it saw before with what it sees after.
std::set<std::string> shareFileSystemsMounted();

} // namespace portavo::test
