#pragma once

#include "accounts/PVUser.h"
#include "sources/PVLongTermIdentifier.h"

namespace portavo {

class PVSystem_Daemon;

/// The native attribute that marks an account which a migration created or merged.
inline constexpr char MIGRATED_RD_KEY[] = "MigratedAccount";

/// The daemon's base of every user. It holds no system, but asks the scanner for it on every use.
/// Thread-safe.
class PVUser_Daemon : public PVUser {
public:
    /// The name of the class that mirrors this user in the assistant.
    virtual std::string_view clientClass() const { return "PVUser_Client"; }

    std::shared_ptr<PVSystem> sourceSystem() const override;
    /// The same system, as what it is in the daemon.
    std::shared_ptr<PVSystem_Daemon> daemonSourceSystem() const;
    std::optional<PVLongTermIdentifier> sourceLongTermSystemIdentifier() const;
    void setSourceLongTermSystemIdentifier(std::optional<PVLongTermIdentifier> identifier);

    // The mark lives in the account's record. A network system's records are never changed.
    bool isUserMarkedAsMigrated() const;
    bool markUserAsMigrated() const;
    bool clearUserMigratedMark() const;

private:
    std::string recordPath() const;

    Guarded<std::optional<PVLongTermIdentifier>> m_sourceIdentifier;
};

} // namespace portavo
