#pragma once

#include "engine/PVMigrationEngineStep.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace portavo {

class PVWindowsDralPathMapper;
class PVWindowsUser_Daemon;

/// The first PC step: one new account for each PC user of the request, with a free home folder,
/// a secure token, the PC user's SID as a mark and, for a standard account, a new password at the
/// first login. It leaves "uniqueHome", "finalUID" and the first import parameters in each
/// transfer entry, and points the path mapper at the new homes.
///
/// After a suspension process() runs again and skips the entries that have an account already.
/// Threading is that of every step.
class PVWindowsMigrateUserAccountsStep : public PVMigrationEngineStep {
public:
    static constexpr char markerFilePath[] = "/var/db/.MigratedFromWindows";
    static constexpr char passwordPolicyTool[] = "/usr/bin/credrule";
    /// Home names are tried up to this number.
    static constexpr std::uint32_t maximumHomeNumber = 65534;

    PVWindowsMigrateUserAccountsStep(std::weak_ptr<PVMigrateEngine> engine,
                                     std::shared_ptr<PVWindowsDralPathMapper> pathMap);

    std::string_view className() const override { return "PVWindowsMigrateUserAccountsStep"; }
    /// Gives each entry its "uniqueHome" and writes the marker file. Never fails.
    Result<void> prepare() override;
    /// The last account's failure; every failure is also among the warnings. Entries that have
    /// an account from before a suspension are skipped.
    Result<void> process() override;
    Seconds estimatedTimeToCompletePhase(PVStepPhase phase) const override;

    /// The account's user id. A failure is recorded as a fatal step error before it is answered;
    /// one that comes after the commit (token, password policy, mark) leaves the account made.
    /// Without an authorizer the account vouches for its own token; with an authorizer's password
    /// but an empty name, that password must be a token holder's.
    Result<std::uint32_t> createUserAccount(const PVWindowsUser_Daemon& user,
                                            const std::string& shortName,
                                            const std::string& longName,
                                            const std::optional<std::string>& password,
                                            const std::optional<std::string>& authorizingUser,
                                            const std::optional<std::string>& authorizingPassword,
                                            const Path& homeDirectory, bool isAdministrator);
    /// The first free "/Users/<name>" or numbered variant on the target that is not among
    /// `taken`. Nothing is created.
    std::optional<Path> uniqueHomeDirectoryForUserWithName(const std::string& name,
                                                           const std::set<Path>& taken = {}) const;

    std::shared_ptr<PVWindowsDralPathMapper> windowsDralPathMap() const { return m_pathMap; }

private:
    /// Records the fatal error of an entry that cannot have an account.
    Error refuseAccount(const std::string& shortName, const std::string& longName);

    const std::shared_ptr<PVWindowsDralPathMapper> m_pathMap;
};

} // namespace portavo
