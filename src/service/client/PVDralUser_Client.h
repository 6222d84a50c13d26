#pragma once

#include "platform/base/queues/Queue.h"
#include "service/client/PVUser_Client.h"

namespace portavo {

/// The mirror of a user of a computer, a disk or a backup. Thread-safe; validatePassword()
/// blocks until the daemon answers.
class PVDralUser_Client : public PVUser_Client {
public:
    static std::shared_ptr<PVDralUser_Client> create(const Dictionary& dictionary,
                                                     std::weak_ptr<PVSystem> sourceSystem);

    bool isSecureTokenAuth() const override { return m_isSecureTokenAuth; }
    void setIsSecureTokenAuth(bool isTokenAuth) { m_isSecureTokenAuth = isTokenAuth; }
    /// Set by the customization tree when the disk-encryption warning is to be shown.
    bool extraInfoIncludeCryptwellWarning() const { return m_includeCryptwellWarning; }
    void setExtraInfoIncludeCryptwellWarning(bool include) { m_includeCryptwellWarning = include; }

    std::optional<std::string> displayExtraInfo() override;
    PVTextColor extraInfoColor() const override;

    /// True only if the password is the user's and also opens its secure token. False when the
    /// daemon cannot answer. The password is never logged.
    bool validatePassword(const std::string& password) const;

    std::optional<PVProperty> property(std::string_view key) override;

private:
    PVDralUser_Client() = default;

    std::atomic<bool> m_isSecureTokenAuth = false;
    std::atomic<bool> m_includeCryptwellWarning = false;
    /// One check of the user's password at a time.
    const Queue m_daemonPropertyQueue = Queue::serial("PVDralUserClient Daemon Properties");
};

} // namespace portavo
