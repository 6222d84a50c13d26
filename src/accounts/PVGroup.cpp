#include "accounts/PVGroup.h"

#include "service/protocol/PVPropertyTable.h"

namespace portavo {

std::optional<PVProperty> PVGroup::property(std::string_view key) {
    static const PVPropertyTable<PVGroup> table{
        {"name", &PVGroup::name, &PVGroup::setName},
        {"gid", &PVGroup::gid, &PVGroup::setGid},
        {"groupID", &PVGroup::groupID, &PVGroup::setGroupID},
        {"generatedUID", &PVGroup::generatedUID, &PVGroup::setGeneratedUID},
        {"users", &PVGroup::users, &PVGroup::setUsers},
        {"groupMembers", &PVGroup::groupMembers, &PVGroup::setGroupMembers},
        {"groupMembership", &PVGroup::groupMembership, &PVGroup::setGroupMembership},
        {"nestedGroups", &PVGroup::nestedGroups, &PVGroup::setNestedGroups},
    };
    return table.find(*this, key);
}

} // namespace portavo
