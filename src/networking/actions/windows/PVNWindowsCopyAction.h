#pragma once

#include "networking/actions/PVNAction.h"
#include "networking/actions/windows/PVNWindowsCopyDelegate.h"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace portavo {

class PVNWindowsCopyAction;
struct PVNCopyEntry;

inline constexpr std::string_view PVNWindowsCopyActionErrorDomain =
    "PVNWindowsCopyActionErrorDomain";

/// FilesRefused lists the "x-migration://" locations that were not written.
using PVNWindowsCopyActionError = PVNWindowsCopyError;

/// Places the files of a component as the agent sends them.
class PVNWindowsCopyActionDelegate : public PVNWindowsCopyDelegate<PVNWindowsCopyAction> {
public:
    /// Where the file or folder that the agent names by that "x-migration://" location goes. None
    /// refuses it: it is not written, and the copy fails once it has gone through.
    virtual std::optional<Path> copyActionPathForXMURLString(PVNWindowsCopyAction& action,
                                                             const std::string& location) = 0;
    /// Not asked by this action, which asks copyActionShouldContinue() alone.
    virtual bool copyActionShouldFail(PVNWindowsCopyAction& action) = 0;
};

/// Copies one component of the PC: the agent streams its files, each named by an
/// "x-migration://" location, and the delegate says where each goes. Missing parents are made;
/// only files and folders are written, with no owner but root, no set-id bits and no extended
/// attributes, whatever the agent says. A send again, after the link was cut, resumes after the
/// last item that was done. For one thread.
class PVNWindowsCopyAction final : public PVNAction {
public:
    /// `size` is what the profile gave for the component, 0 when it gave nothing.
    PVNWindowsCopyAction(std::int64_t componentIdentifier, std::uint64_t size)
        : m_componentIdentifier(componentIdentifier), m_size(size) {}

    PVNActionID actionID() const override { return PVNActionID::WindowsCopy; }
    std::string description() const override;

    /// Held for the send only; it must outlive it.
    void setDelegate(PVNWindowsCopyActionDelegate* delegate) { m_delegate = delegate; }
    PVNWindowsCopyActionDelegate* delegate() const { return m_delegate; }

    std::int64_t componentIdentifier() const { return m_componentIdentifier; }
    std::uint64_t size() const { return m_size; }
    /// The locations that were not written, over all sends, each once.
    std::vector<std::string> failedLocations() const;

protected:
    Value request() const override;
    Result<void> exchange(PVNStream& stream) override;

private:
    /// The file that one send is writing, and the folder it made last.
    struct Receiving;

    /// Refuses the item at that location, once over all sends.
    void refuse(const std::string& location, const Error& why);
    Error fatal(std::string message, const Error& cause) const;
    /// The file before is done with once the next item, or the answer, comes.
    Result<void> closeCurrent(Receiving& receiving);
    /// A file cut off by a broken link is removed and comes again whole with the next send. One
    /// that was written meanwhile stays, and is not asked for again.
    void abandonCurrent(Receiving& receiving);
    /// Refuses the entry, makes its folder, or opens its file for the contents that follow.
    Result<void> placeEntry(Receiving& receiving, PVNCopyEntry entry);

    const std::int64_t m_componentIdentifier;
    const std::uint64_t m_size;
    PVNWindowsCopyActionDelegate* m_delegate = nullptr;

    // Over all sends
    /// Items of the agent's stream that are done with, written or refused.
    std::uint64_t m_itemsDone = 0;
    std::set<std::string> m_failedLocations;
};

} // namespace portavo
