#pragma once

#include "accounts/PVGroup.h"
#include "accounts/PVUser.h"
#include "sources/PVSystem_Daemon.h"

namespace portavo::test {

/// A system that is nothing but a list of accounts, for rules that only ask who has which name
/// and id.
class ListedSystem : public PVSystem_Daemon {
public:
    struct Account {
        std::string name;
        std::uint32_t id;
    };

    /// Root is always among the users.
    explicit ListedSystem(const std::vector<Account>& users,
                          const std::vector<Account>& groups = {{"staff", 20}}) {
        addUser({"root", 0});
        for (const Account& user : users)
            addUser(user);
        for (const auto& [name, gid] : groups) {
            m_groups.push_back(std::make_shared<PVGroup>());
            m_groups.back()->setName(name);
            m_groups.back()->setGid(gid);
        }
    }

    Users allUsers() const override {
        ++lookUps;
        return m_users;
    }
    Groups allGroups() const override {
        ++lookUps;
        return m_groups;
    }

    mutable std::atomic<int> lookUps = 0;

private:
    void addUser(const Account& account) {
        m_users.push_back(std::make_shared<PVUser>());
        m_users.back()->setName(account.name);
        m_users.back()->setUid(account.id);
    }

    Users m_users;
    Groups m_groups;
};

} // namespace portavo::test
