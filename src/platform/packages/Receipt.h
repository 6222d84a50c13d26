#pragma once

#include "platform/base/Result.h"
#include "platform/files/Path.h"

#include <string>
#include <string_view>
#include <vector>

/// Receipts: a system's record of its installed packages. docs/packages.md describes the files.
/// Thread-safe.
namespace portavo::packages {

// The folders of receipts, within a system.
inline constexpr std::string_view standardReceiptsFolder = "/private/var/db/receipts/";
inline constexpr std::string_view systemDataContentReceiptsFolder = "/Library/SystemReceipts/";
inline constexpr std::string_view systemContentReceiptsFolder = "/System/Library/Receipts/";

inline constexpr std::string_view dataTemplateIdentifier = "com.quinvo.files.data-template";
inline constexpr std::string_view deviceTemplateIdentifier = "com.quinvo.files.device-template";
/// The group of the packages that hold system files.
inline constexpr std::string_view systemFilesGroup = "com.quinvo.FindSystemFiles.pkg-group";
inline constexpr std::string_view templateGroup = "com.quinvo.OSTemplate.pkg-group";
inline constexpr std::string_view printersGroup = "com.quinvo.GlacivernPrinters.pkg-group";

/// Where, within a system, the receipts of its two templates lie.
Path dataTemplateReceiptPath();
Path deviceTemplateReceiptPath();

struct Receipt {
    std::string packageIdentifier;
    std::vector<std::string> packageGroups;
    /// What the paths of the file list are relative to; empty for the root.
    Path installPrefixPath;
    /// The receipt's property list, as a path of this computer. Set by read() and write().
    Path location;

    static Result<Receipt> read(const Path& location);
    /// Records the package in `folder`, which is made if need be. A folder among `installedFiles`
    /// ends in "/".
    Result<void> write(const Path& folder, const std::vector<Path>& installedFiles);

    bool isInGroup(std::string_view group) const;
    /// What the package installed, relative to its prefix. It is read anew each time.
    Result<std::vector<Path>> fileList() const;
    /// The files that the receipt itself consists of, as paths of this computer.
    std::vector<Path> storagePaths() const;

    bool operator==(const Receipt&) const = default;
};

/// The receipts of the system whose root is `volume`. A damaged one is logged and left out.
std::vector<Receipt> receiptsOnVolume(const Path& volume);

/// Whether a package is one of the instruction-translation layer.
bool isGlossarPackage(std::string_view packageIdentifier);
bool isGlossarInstalled(const Path& volume);

} // namespace portavo::packages
