#pragma once

#include "platform/base/Queue.h"
#include "platform/base/Url.h"
#include "platform/system/DeviceManagement.h"
#include "service/client/PVDralUser_Client.h"
#include "service/client/PVSizingDelegate.h"
#include "service/client/PVSystem_Client.h"
#include "service/client/tree/PVCustomizeTreeNode_Client.h"

#include <atomic>
#include <map>

namespace portavo::test {

/// Lets the main queue run what was queued there, and what that queued in turn.
inline void drainMainQueue() {
    for (int round = 0; round < 32; ++round)
        Queue::main().sync([] {});
}

/// A system mirror made from the daemon's dictionaries, whose users and server type need no
/// daemon.
class DictionaryMirror : public PVSystem_Client {
public:
    static std::shared_ptr<DictionaryMirror>
    make(Dictionary keys, const std::vector<Dictionary>& users = {},
         PVMigrationServerType serverType = PVMigrationServerType::Client) {
        std::shared_ptr<DictionaryMirror> mirror(new DictionaryMirror);
        if (lookUp(keys, "primaryIdentifier").isNone())
            put(keys, "primaryIdentifier", Value("SOURCE"));
        if (lookUp(keys, "migratableItemsSupported").isNone())
            put(keys, "migratableItemsSupported", Value(std::int64_t{0xff}));
        mirror->updateFromDictRepresentation(keys, true);
        for (const auto& user : users)
            mirror->m_users.push_back(PVDralUser_Client::create(user, mirror));
        mirror->serverType = serverType;
        return mirror;
    }

    Users allUsers() const override { return m_users; }
    PVMigrationServerType migrationServerType() const override {
        ++serverTypeQuestions;
        return serverType.load();
    }
    std::shared_ptr<PVUser_Client> user(std::size_t index) const {
        return std::dynamic_pointer_cast<PVUser_Client>(m_users.at(index));
    }
    std::vector<std::shared_ptr<PVUser_Client>> clientUsers() const {
        std::vector<std::shared_ptr<PVUser_Client>> all;
        for (std::size_t index = 0; index < m_users.size(); ++index)
            all.push_back(user(index));
        return all;
    }

    std::atomic<PVMigrationServerType> serverType = PVMigrationServerType::Client;
    mutable std::atomic<int> serverTypeQuestions = 0;

private:
    DictionaryMirror() = default;
    Users m_users;
};

inline Dictionary userDictionary(std::string name, std::string fullName, std::uint32_t uid,
                                 Dictionary more = {}) {
    Dictionary keys{{"name", Value(name)},
                    {"fullName", Value(std::move(fullName))},
                    {"uid", Value(std::int64_t{uid})},
                    {"UUID", Value("UUID-" + name)},
                    {"relativeHomeDir", Value(Url::fromPath(Path("Users") / name))},
                    {"homeDirToBeCopiedByMigration", Value(true)}};
    for (const auto& [key, value] : more)
        put(keys, key, value);
    return keys;
}

/// The sizing bridge, answering from a table.
class FakeSizingBridge : public PVSizingDelegate {
public:
    std::optional<std::uint64_t> sizeForPathGroup(PVPathGrouping grouping, const PVSystemID&,
                                                  const PVSystemID&) override {
        questions.with([&](auto& all) { all.push_back(grouping); });
        const auto found = answers.find(grouping);
        return found == answers.end() ? std::nullopt : found->second;
    }
    std::optional<std::uint64_t> sizeForComponent(std::int64_t, const PVSystemID&,
                                                  const PVSystemID&) override {
        return std::nullopt;
    }
    void beginSizeCalculationForComponent(std::int64_t, const PVSystemID&,
                                          const PVSystemID&) override {}
    void beginSizeCalculationForCustomPathType(PVWindowsCustomPathSizeType,
                                               const std::optional<std::string>&, const PVSystemID&,
                                               const PVSystemID&) override {}
    bool hasCustomPathsForSystem(const PVSystemID&, const PVSystemID&) override { return false; }

    std::map<PVPathGrouping, std::optional<std::uint64_t>> answers;
    Guarded<std::vector<PVPathGrouping>> questions;
};

class FakeDeviceManagement : public DeviceManagement {
public:
    explicit FakeDeviceManagement(bool enrolled) : m_enrolled(enrolled) {}
    bool isEnrolled() const override { return m_enrolled; }

private:
    bool m_enrolled;
};

} // namespace portavo::test
