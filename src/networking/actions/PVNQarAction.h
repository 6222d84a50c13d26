#pragma once

#include "networking/actions/PVNCopyAction.h"

#include <cstdint>

namespace portavo {

class PVNQarAction;

inline constexpr std::string_view PVNQarActionErrorDomain = "PVNQarActionErrorDomain";

/// Hears an archive copy as it writes. Called one at a time while the send runs, on its thread
/// or on one that writes small files.
class PVQarActionDelegate {
public:
    virtual ~PVQarActionDelegate() = default;
    /// The item is on the disk; `filePath` is relative to the destination, `status` that of the
    /// item as written.
    virtual void qarFileFinished(PVNQarAction& action, const Path& filePath,
                                 const files::Status& status, std::uint64_t totalSize) = 0;
    /// Turns the source's ids of an item into those it is written with.
    virtual void translateUIDAndGID(std::uint32_t& uid, std::uint32_t& gid) = 0;
    /// The same, for a delegate that also weighs the item's mode (a set-id bit, say). By default
    /// the ids alone decide.
    virtual void translateOwnerOfItem(files::Owner& owner, unsigned /*mode*/) {
        translateUIDAndGID(owner.user, owner.group);
    }
};

/// The copy of protocol version 3 on: every item gets its translated owner as it is written.
class PVNQarAction final : public PVNCopyAction {
public:
    using NameConversionBlock = std::function<std::optional<std::string>(const std::string&)>;

    using PVNCopyAction::PVNCopyAction;

    PVNActionID actionID() const override { return PVNActionID::Qar; }

    /// Held for the send only; it must outlive it.
    void setCallbackDelegate(PVQarActionDelegate* delegate) { m_delegate = delegate; }
    // The source's names of users and groups, as the migration renames them. Items travel with
    // their ids, which translateUIDAndGID() maps, so these only follow the request.
    void setUsernameConversionBlock(NameConversionBlock block) { m_userNames = std::move(block); }
    void setGroupnameConversionBlock(NameConversionBlock block) { m_groupNames = std::move(block); }
    const NameConversionBlock& usernameConversionBlock() const { return m_userNames; }
    const NameConversionBlock& groupnameConversionBlock() const { return m_groupNames; }

protected:
    std::string_view errorDomain() const override { return PVNQarActionErrorDomain; }
    std::optional<files::Owner> translatedOwner(files::Owner owner, unsigned mode) override;
    void fileFinished(const std::string& path, const files::Status& status,
                      std::uint64_t size) override;

private:
    PVQarActionDelegate* m_delegate = nullptr;
    NameConversionBlock m_userNames;
    NameConversionBlock m_groupNames;
};

} // namespace portavo
