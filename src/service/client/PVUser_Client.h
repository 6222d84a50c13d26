#pragma once

#include "accounts/PVUser.h"

#include <atomic>
#include <memory>

namespace portavo {

/// A colour of text, in calibrated components from 0 to 1.
struct PVTextColor {
    double red = 0;
    double green = 0;
    double blue = 0;
    double alpha = 1;

    static PVTextColor gray() { return {0.5, 0.5, 0.5, 1}; }
    /// The colour of a user that needs attention.
    static PVTextColor warning() { return {220.0 / 255.0, 0, 0, 1}; }
    bool operator==(const PVTextColor&) const = default;
};

/// The assistant's mirror of a user of a source, made from the user's property dictionary. It
/// also carries what the person chose for the user. The password stays in memory. Thread-safe.
class PVUser_Client : public PVUser {
public:
    std::shared_ptr<PVSystem> sourceSystem() const override { return m_sourceSystem.lock(); }

    std::optional<std::string> clearPassword() const override { return m_clearPassword.get(); }
    void setClearPassword(std::optional<std::string> password);
    bool passwordIsTemporary() const { return m_passwordIsTemporary; }
    void setPasswordIsTemporary(bool isTemporary) { m_passwordIsTemporary = isTemporary; }
    bool shouldPromoteToAdmin() const override { return m_shouldPromoteToAdmin; }
    void setShouldPromoteToAdmin(bool promote) { m_shouldPromoteToAdmin = promote; }

    /// The full name, or the short name when it has none.
    std::string displayName() const;
    /// Shown beside the user; none for nothing. It marks a user in conflict as needing attention.
    virtual std::optional<std::string> displayExtraInfo();
    virtual PVTextColor extraInfoColor() const;

    std::string description() const override { return displayName(); }

protected:
    PVUser_Client() = default;
    /// Applies the dictionary at once, on the calling thread.
    void applyDictionary(const Dictionary& dictionary, std::weak_ptr<PVSystem> sourceSystem);

private:
    std::weak_ptr<PVSystem> m_sourceSystem;
    Guarded<std::optional<std::string>> m_clearPassword;
    std::atomic<bool> m_passwordIsTemporary = false;
    std::atomic<bool> m_shouldPromoteToAdmin = false;
};

} // namespace portavo
