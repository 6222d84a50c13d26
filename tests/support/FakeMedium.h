/*
 * Stands in for a disk volume with a plain folder: mounting hands out the folder and unmounting
 * does nothing. The medium is its own encryption object, inherited privately, so callers reach the
 * password check and the lock only through encryption(), which is null when no password was given.
 */
#pragma once

#include "platform/disks/DiskMedium.h"

#include <atomic>

namespace portavo::test {

/// A folder that passes for any kind of volume. With a password it is encrypted and starts locked.
class FakeMedium final : public DiskMedium, private DiskEncryption {
public:
    FakeMedium(HostPath folder, DiskFacts facts, std::optional<std::string> password = {})
        : m_folder(std::move(folder)), m_facts(std::move(facts)), m_password(std::move(password)) {}

    DiskFacts facts() const override { return m_facts; }
    Result<HostPath> mount() override { return m_folder; }
    Result<void> unmount(Unmount) override { return {}; }
    DiskEncryption* encryption() override { return m_password ? this : nullptr; }

private:
    bool isLocked() const override { return m_isLocked; }
    bool isDefaultEffaceable() const override { return false; }
    // An absent password equals no string, so not even an empty one is accepted then.
    bool validatePassword(const std::string& password) const override {
        return password == m_password;
    }
    Result<void> unlock(const std::string& password) override {
        if (!validatePassword(password))
            return fail(PlatformError::NotAllowed, "Wrong password");
        // Nothing sets this back to true, so one right password leaves the volume open for the
        // object's life.
        m_isLocked = false;
        return {};
    }
    std::set<std::string> users() const override { return {}; }
    Result<void> manageUsers(const std::string&, const std::vector<User>&,
                             const std::vector<User>&) override {
        return fail(PlatformError::Unavailable, "This volume has no users");
    }

    const HostPath m_folder;
    const DiskFacts m_facts;
    const std::optional<std::string> m_password;
    std::atomic<bool> m_isLocked = true;
};

} // namespace portavo::test
