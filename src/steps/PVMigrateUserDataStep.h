#pragma once

#include "accounts/toolbox/PVMigrateUserToolBox.h"
#include "engine/request/PVUserEntry.h"
#include "steps/PVCopyingStep.h"

#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace portavo {

class PVCopyEngine;
class PVDralUser_Daemon;
class PVSystem_Daemon;
class PVUser;

/// Copies the home folder of every user who is transferred. Prepare decides where each home goes
/// and writes that into the entry as its homeDir, which the account step then records; process
/// first clears away the homes of the accounts that the migration replaces, then copies.
///
/// A run that was interrupted copies every home again: the copies go to the staging folder, which
/// a resumed run starts afresh. Threading is that of every step.
class PVMigrateUserDataStep : public PVCopyingStep {
public:
    /// A target account that an incoming user replaces, as it was before the accounts were
    /// merged. Kept in the resume record, since the merge rewrites or removes its record.
    using ReplacedAccount = PVMigrateUserToolBox::ReplacedAccount;

    static std::shared_ptr<PVMigrateUserDataStep> create(std::weak_ptr<PVMigrateEngine> engine);
    explicit PVMigrateUserDataStep(std::weak_ptr<PVMigrateEngine> engine);

    std::string_view className() const override { return "PVMigrateUserDataStep"; }
    std::string description() const override;
    std::vector<Path> copyPaths() const override;

    static bool copiesHomeDirectoriesForRequest(const PVMigrationRequest& request);
    static bool shouldMigrateUserDataForUser(const PVUser& user);
    static PVSizeAndCount finalSizeAndCount(PVMigrateEngine& engine);
    bool copiesHomeDirectories() const;

    Result<void> prepare() override;
    Result<void> process() override;
    Result<void> resumeProcess() override;
    Result<void> postProcess() override;
    bool engineStepSupportsResumption() const override { return true; }

    /// Where the entry's home goes, below the target's root. It may be asked before prepare(),
    /// and then counts the places that the entries before it will take.
    std::optional<Path> relativeDestinationUserHomeForUserDict(const PVUserEntry& entry) const;
    /// `taken` holds the places, below the target's root, that other homes of this run take.
    std::optional<Path> relativeDestinationUserHomeForUser(const PVUser& user,
                                                           const std::set<Path>& taken) const;
    /// The homes of the replaced accounts, full paths of this computer.
    std::vector<Path> deletedUsersHomeDirectories() const;

    /// What prepare() noted, or what the target tells before that.
    std::vector<ReplacedAccount> usersToReplace() const;
    std::optional<Error> processError() const { return m_processError.get(); }

    // The copy engine's delegate
    bool answersCopierFailed() const override { return true; }
    void copierFailed(PVCopyEngineCopier& copier, const std::optional<Error>& error) override;
    void copierSuceeded(PVCopyEngineCopier& copier) override;
    /// Unlike the other copies, a slow check waits while the source is away.
    bool copyEngineShouldContinueByFastChecking(bool fast) override;

private:
    std::shared_ptr<PVSystem_Daemon> source() const;
    std::shared_ptr<PVSystem_Daemon> target() const;
    Error detailError(std::string message, std::optional<Error> cause = {}) const;

    // PVMigrateUserDataStep_Homes.cpp
    void createHomeDirectoryCopiersForUsers();
    void createCopierForUser(const std::shared_ptr<PVDralUser_Daemon>& user,
                             const Path& relativeTargetHome);
    void createComprehensiveCopierForUser(const std::shared_ptr<PVDralUser_Daemon>& user,
                                          const Path& relativeTargetHome);
    /// The places of the entries before `entry`, or of all when it is null.
    std::set<Path> destinationsBefore(const PVUserEntry* entry) const;
    void rememberReplacedAccounts();
    std::vector<ReplacedAccount> replacedAccountsOnTarget() const;

    // PVMigrateUserDataStep_Copy.cpp
    Result<void> runCopier();
    void deleteConflictedUsersOnce();
    /// Those whose replacing account the accounts step has written.
    std::vector<ReplacedAccount> accountsSafeToClear();
    /// Drops the copiers of the users that replace these accounts, and those that would copy onto
    /// a home that had to stay; each of those copies counts as failed.
    void leaveOutCopiersReplacing(const std::vector<ReplacedAccount>& accounts);
    void applyUserTemplateForCopier(PVCopyEngineCopier& copier);

    Guarded<std::optional<Error>> m_processError;
};

} // namespace portavo
