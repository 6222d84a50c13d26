#pragma once

#include "platform/base/Guarded.h"
#include "service/protocol/PVPropertyOwner.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace portavo {

/// One group of a source or target system, in the daemon and in the assistant alike. A name that
/// is absent is empty. Each property is read and written indivisibly, from any thread.
class PVGroup : public PVPropertyOwner {
public:
    using Names = std::vector<std::string>;

    virtual std::string name() const { return m_name.get(); }
    void setName(std::string name) { m_name.set(std::move(name)); }
    virtual std::uint32_t gid() const { return m_gid.get(); }
    void setGid(std::uint32_t gid) { m_gid.set(gid); }
    /// As gid(), but none until it is known.
    virtual std::optional<std::uint32_t> groupID() const { return m_groupID.get(); }
    void setGroupID(std::optional<std::uint32_t> id) { m_groupID.set(id); }
    virtual std::optional<std::string> generatedUID() const { return m_generatedUID.get(); }
    void setGeneratedUID(std::optional<std::string> uuid) { m_generatedUID.set(std::move(uuid)); }

    /// Members by short name, from both attributes that can list them.
    virtual Names users() const { return m_users.get(); }
    void setUsers(Names names) { m_users.set(std::move(names)); }
    /// Members by UUID.
    virtual Names groupMembers() const { return m_groupMembers.get(); }
    void setGroupMembers(Names uuids) { m_groupMembers.set(std::move(uuids)); }
    /// Members by short name.
    virtual Names groupMembership() const { return m_groupMembership.get(); }
    void setGroupMembership(Names names) { m_groupMembership.set(std::move(names)); }
    /// By UUID.
    virtual Names nestedGroups() const { return m_nestedGroups.get(); }
    void setNestedGroups(Names uuids) { m_nestedGroups.set(std::move(uuids)); }

    std::string description() const override { return name(); }
    std::optional<PVProperty> property(std::string_view key) override;

private:
    Guarded<std::string> m_name;
    Guarded<std::uint32_t> m_gid;
    Guarded<std::optional<std::uint32_t>> m_groupID;
    Guarded<std::optional<std::string>> m_generatedUID;
    Guarded<Names> m_users;
    Guarded<Names> m_groupMembers;
    Guarded<Names> m_groupMembership;
    Guarded<Names> m_nestedGroups;
};

} // namespace portavo
