#pragma once

#include "platform/base/queues/Queue.h"
#include "platform/base/text/Url.h"
#include "platform/system/DeviceManagement.h"
#include "service/client/PVDralUser_Client.h"
#include "service/client/PVSizingDelegate.h"
#include "service/client/PVSystem_Client.h"
#include "service/client/PVWindowsUser_Client.h"
#include "service/client/systems/PVSystem_Client_Windows.h"
#include "service/client/tree/PVCustomizeTreeNode_Client.h"
#include "windows/PVWindowsComponent.h"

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

/// The mirror of a PC, made from the dictionaries that the daemon sends, with the users and
/// components of a small profile.
class WindowsMirror : public PVSystem_Client_Windows {
public:
    /// `components` and each user's "components" are component dictionaries of the PC's
    /// profile; the mirror holds them as they cross from the daemon.
    static std::shared_ptr<WindowsMirror>
    make(Dictionary keys, const std::vector<Dictionary>& users, const Array& components) {
        std::shared_ptr<WindowsMirror> mirror(new WindowsMirror);
        if (lookUp(keys, "primaryIdentifier").isNone())
            put(keys, "primaryIdentifier", Value("PC"));
        put(keys, "systemType", Value(std::int64_t{11}));
        put(keys, "components", Value(coded(components)));
        mirror->updateFromDictRepresentation(keys, true);
        for (Dictionary user : users) {
            put(user, "components", Value(coded(lookUp(user, "components").array())));
            mirror->m_users.push_back(PVWindowsUser_Client::create(user, mirror));
        }
        return mirror;
    }
    /// The components of a profile, as they cross.
    static Array coded(const Array& profile) {
        Array coded;
        for (const Value& component : profile)
            if (auto made = PVWindowsComponent::profileWithDictionary(component))
                coded.push_back(made->toValue());
        return coded;
    }

    Users allUsers() const override { return m_users; }
    std::vector<std::shared_ptr<PVUser_Client>> clientUsers() const {
        std::vector<std::shared_ptr<PVUser_Client>> all;
        for (const auto& user : m_users)
            all.push_back(std::dynamic_pointer_cast<PVUser_Client>(user));
        return all;
    }

private:
    WindowsMirror() = default;
    Users m_users;
};

/// A component dictionary of a PC's profile.
inline Value pcComponent(std::string_view type, std::int64_t identifier, std::string_view name,
                         std::optional<std::int64_t> size, Array subcomponents = {},
                         bool isContainer = false) {
    Dictionary keys{{"type", Value(std::string(type))},
                    {"id", Value(identifier)},
                    {"name", Value(std::string(name))}};
    if (size)
        put(keys, "size", Value(*size));
    if (!subcomponents.empty())
        put(keys, "subcomponents", Value(std::move(subcomponents)));
    if (isContainer)
        put(keys, "isContainer", Value(true));
    return Value(std::move(keys));
}

/// A PC user's mirror dictionary, as the daemon sends it.
inline Dictionary pcUserDictionary(std::string name, std::string fullName, std::string sid,
                                   Array components, bool canTransfer = true) {
    return {{"name", Value(std::move(name))},
            {"fullName", Value(std::move(fullName))},
            {"windowsSID", Value(std::move(sid))},
            {"canTransfer", Value(canTransfer)},
            {"components", Value(std::move(components))}};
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
    std::optional<std::uint64_t> sizeForComponent(std::int64_t component, const PVSystemID&,
                                                  const PVSystemID&) override {
        componentQuestions.with([&](auto& all) { all.push_back(component); });
        const auto found = componentSizes.find(component);
        return found == componentSizes.end() ? std::nullopt : std::optional(found->second);
    }
    void beginSizeCalculationForComponent(std::int64_t, const PVSystemID&,
                                          const PVSystemID&) override {}
    void beginSizeCalculationForCustomPathType(PVWindowsCustomPathSizeType type,
                                               const std::optional<std::string>& sid,
                                               const PVSystemID&, const PVSystemID&) override {
        customPathStarts.with([&](auto& all) { all.emplace_back(type, sid); });
    }
    bool hasCustomPathsForSystem(const PVSystemID&, const PVSystemID&) override {
        return hasCustomPaths;
    }

    std::map<PVPathGrouping, std::optional<std::uint64_t>> answers;
    Guarded<std::vector<PVPathGrouping>> questions;
    std::map<std::int64_t, std::uint64_t> componentSizes;
    Guarded<std::vector<std::int64_t>> componentQuestions;
    Guarded<std::vector<std::pair<PVWindowsCustomPathSizeType, std::optional<std::string>>>>
        customPathStarts;
    std::atomic<bool> hasCustomPaths = false;
};

class FakeDeviceManagement : public DeviceManagement {
public:
    explicit FakeDeviceManagement(bool enrolled) : m_enrolled(enrolled) {}
    bool isEnrolled() const override { return m_enrolled; }

private:
    bool m_enrolled;
};

} // namespace portavo::test
