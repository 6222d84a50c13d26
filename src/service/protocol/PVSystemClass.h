#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace portavo {

/// The classes of systems, where a class is data: in a long-term identifier or a property
/// dictionary. Each stands for a daemon class and its mirror class in the assistant.
enum class PVSystemClass {
    /// PVSystem_Daemon and PVSystem_Client themselves.
    Plain,
    DLDiskBased,
    ArchiveAndInstallBased,
    Network,
    Windows,
    BackloreBased,
    BackloreDisk,
    BLSparseBundle,
    RemoteBLDiskShare,
    RemoteDiskShare,
    Vaultbox,
    Ineligible,
};

/// Such as "PVSystem_Daemon_DLDiskBased".
std::string daemonClassName(PVSystemClass systemClass);
/// Such as "PVSystem_Client_DLDiskBased".
std::string guiClassName(PVSystemClass systemClass);
std::optional<PVSystemClass> systemClassFromDaemonName(std::string_view name);
std::optional<PVSystemClass> systemClassFromGuiName(std::string_view name);

// From the name on one side to the class on the other. They throw "PVSystemProxy Error" if there
// is no such class.
PVSystemClass guiClassFromSystemClass(std::string_view daemonClassName);
PVSystemClass daemonClassFromSystemClass(std::string_view guiClassName);

/// Whether `systemClass` is `base` or derives from it.
bool isKindOf(PVSystemClass systemClass, PVSystemClass base);

// The properties that the daemon sends to a class's mirrors. Each list includes the base class's.
using PVPropertyKeys = std::set<std::string, std::less<>>;

/// The daemon watches these and sends an event when one changes.
PVPropertyKeys guiMonitorKeys(PVSystemClass systemClass);
/// Sent with every event.
PVPropertyKeys guiInterestedKeys(PVSystemClass systemClass);
/// Sent only when a system is first reported.
PVPropertyKeys guiInterestedOneTimeKeys(PVSystemClass systemClass);

} // namespace portavo
