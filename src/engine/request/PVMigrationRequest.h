#pragma once

#include "engine/request/PVCompletedPaths.h"
#include "engine/request/PVMigrationInfo.h"
#include "engine/request/PVUserEntry.h"
#include "platform/base/queues/Observable.h"
#include "platform/base/values/PropertyList.h"
#include "platform/system/root/BootTime.h"
#include "service/protocol/PVRequestEnums.h"
#include "sources/PVLongTermIdentifier.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace portavo {

class PVSystem;
class PVSystem_Daemon;
class PVUIDGIDTranslator;
enum class PVPathGrouping : std::uint64_t;

/// The order for a migration, and its durable record. The assistant fills one in and sends its
/// property dictionary; the manager keeps it as an archive; the engine runs the one read from that
/// archive, which saves itself whenever something changes that a resumed run must know.
///
/// Thread-safe, one property at a time. Storing to an Observable property (the target system
/// aside) asks the manager for a save, and observers are called on the storing thread.
class PVMigrationRequest : public std::enable_shared_from_this<PVMigrationRequest> {
public:
    /// An empty traditional request that does not save itself.
    static std::shared_ptr<PVMigrationRequest> create();
    virtual ~PVMigrationRequest();

    // Identity

    /// It names the history folder, and is the key to the credentials kept in memory.
    Guarded<std::optional<std::string>> uuid;
    Observable<PVRequestType> type{PVRequestType::Traditional};
    Observable<PVRequestState> state;
    Guarded<PVRequestOriginatingApplication> originatingApplication;
    /// As it was at the last change of state after which a restart must be noticed.
    Observable<BootTime> bootTime;

    // The live systems are never stored; they are found again by their identifiers.
    Guarded<std::shared_ptr<PVSystem_Daemon>> sourceSystem;
    /// Setting one has the translator read the ids that are in use there.
    Observable<std::shared_ptr<PVSystem_Daemon>> targetSystem;
    Observable<std::optional<PVLongTermIdentifier>> sourceSystemLongTermIdentifier;
    Observable<std::optional<PVLongTermIdentifier>> targetSystemLongTermIdentifier;

    /// The type is OSUpgrade. To hear of a change, observe `type`.
    bool osInstall() const { return type.get() == PVRequestType::OSUpgrade; }
    /// False changes nothing.
    void setOsInstall(bool osInstall);

    // Choices

    Observable<bool> copiesUsers;
    Observable<bool> copiesHomeDirectories;
    Observable<bool> copiesMachineSettings;
    Observable<bool> copiesNetworkSettings;
    Observable<bool> copiesTimeZoneSettings;
    Guarded<bool> copiesPrinterSettings;
    /// The short name on the target of the user whom the source logs in automatically.
    Observable<std::optional<std::string>> autoLoginUser;
    Guarded<bool> shouldMigrateGuest;
    Guarded<bool> guestWasOn;
    Guarded<bool> shouldEnableFastUserSwitching;
    /// Disk encryption is turned on after the migration.
    Guarded<bool> activateCryptwell;

    // These never reach a file, so they do not survive the daemon.
    /// An administrator of the target who holds a secure token.
    Guarded<std::optional<std::string>> secureTokenUser;
    Guarded<std::optional<std::string>> secureTokenPassword;
    /// The data of a cloud account.
    Guarded<std::optional<Dictionary>> skyvaleBag;

    std::vector<PVPathGrouping> fileGroupingPaths() const { return m_fileGroupingPaths.get(); }
    void setFileGroupingPaths(std::vector<PVPathGrouping> groupings);
    /// Does not save.
    void addFileGroupingPath(PVPathGrouping grouping);
    bool copiesFileGrouping(PVPathGrouping grouping) const;
    bool copiesApplicationSettings() const;

    // Users

    /// The entries themselves, in the order they were added.
    std::vector<PVSharedUserEntry> usersToTransfer() const { return m_usersToTransfer.get(); }
    void setUsersToTransfer(std::vector<PVSharedUserEntry> entries);
    /// Copies of the entries as they stand, for whoever only reads.
    std::vector<PVUserEntry> userEntries() const;

    /// Builds the user's entry on top of `additionalKeyValues`, in place of any earlier one.
    /// Does not save.
    void addUserToTransfer(const PVUser& user,
                           std::optional<std::vector<std::string>> excludedPaths = {},
                           std::optional<std::string> overwriteTargetName = {},
                           PVUserEntry additionalKeyValues = {});
    /// Ignores case. Does not save.
    void removeUserToTransferWithOldShortName(std::string_view name);
    virtual void updateAutoLoginUser();
    /// The accounts that incoming users replace, each told whether its home is to be kept.
    std::vector<std::shared_ptr<PVUser>> usersToReplaceOnDestinationSystem(PVSystem& system) const;

    /// Never null.
    const std::shared_ptr<PVUIDGIDTranslator>& uidgidTranslator() const { return m_translator; }
    /// The users' ids were settled before the run.
    Observable<bool> predeterminedUIDs;

    // State

    PVRequestState nextState() const;
    void advanceToNextState();
    void cancel();
    /// Forgets the secure-token credentials.
    void sanitizeRequest();

    bool requiresReboot() const { return true; }
    /// Whether the request may run on in a daemon that has started anew.
    bool resumable() const;
    bool hasResumableSystems() const;

    static BootTime getBootTime() { return BootTime::current(); }
    std::int64_t bootTimeDisplay() const { return bootTime.get().seconds; }
    bool didReboot() const { return getBootTime() != bootTime.get(); }
    void updateBootTime() { bootTime.set(getBootTime()); }
    /// Makes didReboot() hold without another restart.
    void nudgeBootTime();

    // The record of the run

    std::vector<Error> messages() const { return m_messages.get(); }
    /// A fatal error or a failed shove sets hasFatalError. Does not save.
    void addMessage(Error message);
    void addMessages(const std::vector<Error>& messages);
    Guarded<bool> hasFatalError;

    /// Paths below the source's root, without a trailing "/".
    std::set<Path> completedPaths() const { return m_completedPaths.get().paths(); }
    void setCompletedPaths(const std::set<Path>& paths);
    void copyCompletedForPath(const Path& path);
    void copyCompletedForPaths(const std::vector<Path>& paths);
    /// Also if a folder above it was completed. A trailing "/" makes no difference.
    bool copyWasCompletedForPath(const Path& path) const;

    /// The steps' resume records, by class name.
    using StepProgress = std::map<std::string, Dictionary, std::less<>>;
    StepProgress stepProgress() const { return m_stepProgress.get(); }
    void setStepProgress(StepProgress progress);
    Dictionary progressForStep(std::string_view stepClassName) const;
    void setProgress(Dictionary progress, std::string_view stepClassName);
    /// Edits a step's record in one go, under a lock.
    void updateProgress(std::string_view stepClassName,
                        const std::function<void(Dictionary&)>& edit);

    /// Where the run stages its copies.
    Observable<std::optional<Path>> sandboxPath;
    Observable<bool> systemDefenseTriggered;
    Guarded<std::optional<Array>> incompatibleApps;
    Guarded<std::optional<PVMigrationInfo>> pathingInfo;
    Guarded<std::optional<PVMigrationInfo>> applicationsInfo;
    Guarded<std::optional<PVMigrationInfo>> homeDirectoriesInfo;
    Guarded<std::optional<PVMigrationInfo>> overallMigrationInfo;
    // Carried along unread.
    Observable<std::optional<Set>> faultFiles;
    Guarded<std::optional<Dictionary>> failureRequests;

    // Saving

    Guarded<bool> disableSaving{true};
    bool shouldSave() const;
    static std::set<std::string> propertiesToMonitorForSave();

    // The property dictionary: the choices and the typed passwords, for the daemon

    virtual Dictionary exportQPCDict() const;
    /// A request of the class that the dictionary's type asks for. It does not save itself.
    static std::shared_ptr<PVMigrationRequest> fromQPCDict(const Value& dictionary);

    // The archive: everything but the credentials, which this process keeps under the uuid

    Object encode() const;
    /// A request of the archived class, which saves itself and has no live systems yet.
    static Result<std::shared_ptr<PVMigrationRequest>> decode(const Value& archived);
    /// The classes that a request's archive may hold.
    static const archive::ClassNames& archiveClasses();

    // For the log; never with a password

    virtual std::string description() const;
    std::string descriptionPostMigration() const;
    Dictionary dictionaryDescription() const;

protected:
    PVMigrationRequest();

    /// Called once on every new request, when a shared pointer holds it.
    void attachSaveMonitors();

    // A subclass extends these and calls the base's first.
    virtual std::string_view className() const { return "PVMigrationRequest"; }
    virtual void importQPCDict(const Value& dictionary);
    virtual void encodeFields(Dictionary& fields) const;
    virtual Result<void> decodeFields(const Value& fields);

    /// The entries as they go into the property dictionary.
    Array sanitizedUsers() const;
    /// The entries as they go into the archive.
    virtual Array securitySanitizedUsers() const;

    /// Whatever else a subclass leaves out of the archive. It is kept with the credentials and
    /// handed back after decodeFields().
    virtual Value additionalSecrets() const { return {}; }
    virtual void restoreAdditionalSecrets(const Value&) {}

private:
    struct MonitoredProperty;
    static const std::vector<MonitoredProperty>& monitoredProperties();
    void saveIfWanted() const;

    void putSharedFields(Dictionary& fields) const;
    void readSharedFields(const Value& fields);
    void saveSecurityState() const;
    void restoreSecurityState();

    std::shared_ptr<PVUIDGIDTranslator> m_translator;
    Guarded<std::vector<PVSharedUserEntry>> m_usersToTransfer;
    Guarded<std::vector<PVPathGrouping>> m_fileGroupingPaths;
    Guarded<std::vector<Error>> m_messages;
    Guarded<PVCompletedPaths> m_completedPaths;
    Guarded<StepProgress> m_stepProgress;
    std::vector<Observation> m_monitors;
    /// Keeps an advance from overwriting a cancellation that came meanwhile.
    std::recursive_mutex m_stateChange;
};

} // namespace portavo
