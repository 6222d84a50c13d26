#pragma once

#include "accounts/records/PVDBEntry.h"

#include <atomic>

namespace portavo {

enum class PVDBAccessState : std::int32_t { Closed = 0, Open = 2, OpeningFailed = 5 };
enum class PVDatabaseType : std::int32_t { Unsupported = 1, LocalNode = 2 };
enum class PVDBAddResult { Failed = 0, Added = 1, AlreadyPresent = 2 };

/// The directory database of a system root. Any thread may use it.
///
/// Openings are counted, and record operations need one (see PVDBOpening). They log their own
/// failures. Every database that the factories make is a PVRDDBAccess. A `path` is a record path,
/// as recordPath() makes it.
class PVDBAccess {
public:
    using Entries = std::vector<std::shared_ptr<PVDBEntry>>;

    virtual ~PVDBAccess() = default;

    /// This computer's; null if it has none.
    static std::shared_ptr<PVDBAccess> localDB();
    /// Null if the root has none.
    static std::shared_ptr<PVDBAccess> remoteDBWithPath(const Path& root);
    /// The shared object of that node folder.
    static std::shared_ptr<PVDBAccess> rawRDDBWithPath(const Path& nodeFolder);
    /// A new object on this computer's node, shared with nobody.
    static std::shared_ptr<PVDBAccess> localRDDB();
    /// Does not look whether the root has a node.
    static std::shared_ptr<PVDBAccess> remoteDSDBWithPath(const Path& root);
    static PVDatabaseType databaseTypeAtPath(const Path& root);

    static std::string recordPath(std::string_view type, std::string_view name);

    PVDBAccessState state() const { return m_state; }

    bool openDatabase() { return openDatabaseForWriting(false); }
    virtual bool openDatabaseForWriting(bool forWriting) = 0;
    virtual void closeDatabase() = 0;

    /// Null if there is no such record.
    virtual std::shared_ptr<PVDBEntry> entryAtPath(std::string_view path) = 0;
    virtual std::optional<Entries> entriesAtPath(std::string_view type) = 0;
    virtual std::optional<std::vector<std::string>> recordTypes() = 0;
    virtual bool entryExistsAtPath(std::string_view path) = 0;

    virtual PVDBAddResult addValue(const Value& value, std::string_view key,
                                   std::string_view path) = 0;
    /// True also if the value was not there.
    virtual bool removeValue(const Value& value, std::string_view key, std::string_view path);
    /// Appends to an attribute that exists and lacks the value; false otherwise.
    virtual bool insertValue(const Value& value, std::string_view key, std::string_view path) = 0;
    virtual bool removeValuesForKey(std::string_view key, std::string_view path) = 0;
    virtual bool addMemberRecord(std::string_view memberName, std::string_view memberType,
                                 std::string_view groupPath) = 0;
    virtual Result<void> createEntry(const PVDBEntry& entry, std::string_view type) = 0;
    virtual bool deleteEntryAtPath(std::string_view path) = 0;

    virtual bool userIsASecureTokenHolder(std::string_view name);

protected:
    void setState(PVDBAccessState state) { m_state = state; }

private:
    std::atomic<PVDBAccessState> m_state = PVDBAccessState::Closed;
};

/// Keeps a database open while it lives. False if there is no database or it would not open.
class PVDBOpening {
public:
    enum class Purpose { Reading, Writing };

    explicit PVDBOpening(std::shared_ptr<PVDBAccess> database, Purpose purpose = Purpose::Reading) {
        if (database && database->openDatabaseForWriting(purpose == Purpose::Writing))
            m_database = std::move(database);
    }
    PVDBOpening(const PVDBOpening&) = delete;
    PVDBOpening& operator=(const PVDBOpening&) = delete;
    ~PVDBOpening() {
        if (m_database)
            m_database->closeDatabase();
    }

    explicit operator bool() const { return m_database != nullptr; }
    PVDBAccess* operator->() const { return m_database.get(); }
    PVDBAccess& operator*() const { return *m_database; }

private:
    std::shared_ptr<PVDBAccess> m_database;
};

} // namespace portavo
