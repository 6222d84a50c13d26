#pragma once

#include "networking/actions/PVNAction.h"
#include "platform/files/Path.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <set>

namespace portavo {

// The keys of a walk's events.
inline constexpr char PVNDE_PathKey[] = "Path";
inline constexpr char PVNDE_EntryTypeKey[] = "EntryType";
inline constexpr char PVNDE_ErrorKey[] = "Error";
inline constexpr char PVNDE_AttributesKey[] = "Attributes";
inline constexpr char PVNDE_PlatformBinaryKey[] = "PlatformBinary";
inline constexpr char PVNDE_BundleInfoKey[] = "BundleInfo";
inline constexpr char PVNDE_TotalBytesKey[] = "TotalBytes";
inline constexpr char PVNDE_TotalFilesKey[] = "TotalFiles";
// The keys of an event's attributes.
inline constexpr char PVNDE_IsMountTriggerKey[] = "IsMountTrigger";
inline constexpr char PVNDE_IsVolumeKey[] = "IsVolume";

/// The kinds of a walk's events.
enum class PVNDirectoryEntryType : std::uint64_t {
    Unknown = 0,
    PreorderDirectory = 1,
    PostorderDirectory = 2,
    PreorderBundle = 3,
    File = 4,
    OtherFile = 5,
    HardLink = 6,
    End = 7,
    Error = 8,
    Ignored = 9,
    Clone = 10,
};

/// A walk of a tree of the source that the source makes: its events stream to this end, which
/// hands them out one at a time. The send lasts the whole walk and returns once the reader has
/// told setReadResultsResult(); a send again resumes after the restart point.
///
/// The send runs on one thread; readResults(), setRestartPoint() and setReadResultsResult() may
/// come from another.
class PVNPathingAction final : public PVNAction {
public:
    /// Answers whether it takes the event. Called on the sender's thread, or inside readResults()
    /// on the reader's when the event has already arrived.
    using ReceiveDataBlock = std::function<bool(const Dictionary& event)>;

    /// Paths to leave out are of the source, as the start is.
    PVNPathingAction(Path startingPath, std::set<Path> dontDescendPaths,
                     std::optional<Dictionary> restartPoint);

    PVNActionID actionID() const override { return PVNActionID::Pathing; }
    std::string description() const override;

    void setAutoSizeBundles(bool size) { m_autoSizeBundles = size; }
    void setAutoDetectBundles(bool detect) { m_autoDetectBundles = detect; }
    void setReceiveDataBlock(ReceiveDataBlock block);

    /// One event for the first send, and one more for each call.
    void readResults();
    void setRestartPoint(Dictionary event);
    /// The reader has all it wanted: the send may end.
    void setReadResultsResult(bool result);

protected:
    Value request() const override;
    Result<void> exchange(PVNStream& stream) override;

private:
    const Path m_startingPath;
    const std::set<Path> m_dontDescendPaths;
    bool m_autoSizeBundles = false;
    bool m_autoDetectBundles = false;

    mutable std::mutex m_lock;
    std::condition_variable m_wake;
    ReceiveDataBlock m_receive;
    std::optional<Dictionary> m_restartPoint;
    /// Events asked for and not yet delivered, over all sends.
    std::uint64_t m_owed = 1;
    /// Of the current send, in order, and not yet delivered.
    std::deque<Dictionary> m_received;
    bool m_readerIsDone = false;
};

} // namespace portavo
