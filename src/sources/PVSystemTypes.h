#pragma once

#include <cstdint>
#include <string_view>

// The vocabulary of systems. The numbers cross between processes.

namespace portavo {

enum class PVSystemType : std::uint64_t {
    LocalVolume = 0,
    /// Only while it is locked.
    EncryptedLocalVolume = 1,
    NetworkVolume = 2,
    ArchiveAndInstall = 3,
    BackloreDisk = 4,
    BackloreBackup = 5,
    Vaultbox = 6,
    RemoteDiskShare = 7,
    BackloreSparseBundle = 8,
    Ineligible = 9,
    NetworkSource = 10,
    Windows = 11,
    WindowsIneligible = 12,
    ManualMount = 13,
};

enum class PVSystemState : std::uint64_t {
    NotMounted = 0,
    Mounting = 1,
    MountingBackups = 2,
    Mounted = 3,
    MountFailed = 4,
};

enum class PVMigrationServerType : std::uint64_t {
    NotEvaluated = 0,
    /// No server software.
    Client = 1,
    /// A server system before 10.8.
    Legacy = 2,
    /// The server application on 10.9 or later, or a storage-area-network controller.
    SelfContained = 3,
    /// 10.8 with server data.
    MixedLegacy = 4,
};

enum class PVFileSystemType : std::uint64_t { Unknown = 0, XVFS = 1, OLFS = 2 };

/// Which discovery runs.
using PVScannerStateMask = std::uint64_t;
inline constexpr PVScannerStateMask PVScanningLocalVolumes = 0x1;
inline constexpr PVScannerStateMask PVScanningMayMountDisks = 0x2;
/// Network computers and PCs.
inline constexpr PVScannerStateMask PVScanningHaulway = 0x20;
/// Network backup devices.
inline constexpr PVScannerStateMask PVScanningVaultbox = 0x40;

/// Systems before it are very old.
inline constexpr std::string_view PVSourceCutoffVersion = "10.7";
/// The server version assumed where nothing tells a later one.
inline constexpr std::string_view PVSourceServerCutoffVersion = "10.10";

} // namespace portavo
