#include "accounts/PVGroup_Daemon.h"

#include <algorithm>

namespace portavo {

namespace attribute = directory::attribute;

PVGroup_Daemon::PVGroup_Daemon(std::shared_ptr<const PVDBEntry> entry)
    : m_backing(std::move(entry)) {}

bool PVGroup_Daemon::remoteGroupShouldOverwriteLocal(const PVGroup& group) {
    static constexpr std::string_view remoteAccessGroups[] = {
        "com.quinvo.access_screensharing", "com.quinvo.access_screensharing-disabled",
        "com.quinvo.access_ssh", "com.quinvo.access_ssh-disabled"};
    return std::ranges::count(remoteAccessGroups, group.name()) > 0;
}

std::string PVGroup_Daemon::name() const {
    return backing()->valueForKey(attribute::recordName).asString().value_or("");
}

std::uint32_t PVGroup_Daemon::gid() const {
    return backing()->idForKey(attribute::primaryGroupID);
}

std::optional<std::uint32_t> PVGroup_Daemon::groupID() const {
    return gid();
}

std::optional<std::string> PVGroup_Daemon::generatedUID() const {
    return backing()->valueForKey(attribute::generatedUID).asString();
}

PVGroup::Names PVGroup_Daemon::users() const {
    Names names = namesForKey(attribute::member);
    std::ranges::move(groupMembership(), std::back_inserter(names));
    return names;
}

PVGroup::Names PVGroup_Daemon::groupMembers() const {
    return namesForKey(attribute::groupMembers);
}

PVGroup::Names PVGroup_Daemon::groupMembership() const {
    return namesForKey(attribute::groupMembership);
}

PVGroup::Names PVGroup_Daemon::nestedGroups() const {
    return namesForKey(attribute::nestedGroups);
}

Array PVGroup_Daemon::entriesForKey(std::string_view key) const {
    return backing()->entriesForKey(key);
}

PVGroup::Names PVGroup_Daemon::namesForKey(std::string_view key) const {
    return Value(entriesForKey(key)).strings();
}

} // namespace portavo
