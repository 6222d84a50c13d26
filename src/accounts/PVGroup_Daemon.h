#pragma once

#include "accounts/PVGroup.h"
#include "accounts/records/PVDBEntry.h"

namespace portavo {

/// A group whose properties are read from its directory entry. Thread-safe.
class PVGroup_Daemon : public PVGroup {
public:
    explicit PVGroup_Daemon(std::shared_ptr<const PVDBEntry> entry);

    /// Whether the source's group replaces the target's of that name, as those that grant remote
    /// access do.
    static bool remoteGroupShouldOverwriteLocal(const PVGroup& group);

    std::string name() const override;
    std::uint32_t gid() const override;
    std::optional<std::uint32_t> groupID() const override;
    std::optional<std::string> generatedUID() const override;
    Names users() const override;
    Names groupMembers() const override;
    Names groupMembership() const override;
    Names nestedGroups() const override;

    Array entriesForKey(std::string_view key) const;
    std::shared_ptr<const PVDBEntry> backing() const { return m_backing.get(); }
    void setBacking(std::shared_ptr<const PVDBEntry> entry) { m_backing.set(std::move(entry)); }

private:
    Names namesForKey(std::string_view key) const;

    Guarded<std::shared_ptr<const PVDBEntry>> m_backing;
};

} // namespace portavo
