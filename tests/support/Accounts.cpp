#include "support/Accounts.h"

#include "platform/base/Uuid.h"
#include "support/Testing.h"

namespace portavo::test {

using namespace directory;

Attributes userAttributes(const std::string& name, std::int64_t uid, Attributes changes) {
    changes.merge(Attributes{
        {attribute::recordName, {name}},
        {attribute::realName, {name + " Example"}},
        {attribute::uniqueID, {std::to_string(uid)}},
        {attribute::primaryGroupID, {"20"}},
        {attribute::generatedUID, {uuid::derive(name + std::to_string(uid))}},
        {attribute::nfsHomeDirectory, {"/Users/" + name}},
    });
    return changes;
}

Record addUser(Node& node, const std::string& name, std::int64_t uid, Attributes changes) {
    return must(
        node.createRecord(type::users, name, userAttributes(name, uid, std::move(changes))));
}

Record addGroup(Node& node, const std::string& name, std::int64_t gid,
                const std::vector<Record>& members) {
    Record group = must(node.createRecord(type::groups, name,
                                          {{attribute::primaryGroupID, {std::to_string(gid)}},
                                           {attribute::generatedUID, {uuid::derive(name)}}}));
    for (const Record& member : members)
        must(group.addMember(member));
    return group;
}

} // namespace portavo::test
