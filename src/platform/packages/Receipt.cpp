/*
 * Reads, writes and gathers receipts, each a property list "<identifier>.plist" with a packed list
 * of installed paths beside it. The second file is found through the receipt's location, so that
 * must be set by read() or write() before fileList() or storagePaths() is of use. A volume's
 * receipts are collected from four folders, and the queries about installed packages search that
 * collection.
 */
#include "platform/packages/Receipt.h"

#include "platform/base/Format.h"
#include "platform/base/Log.h"
#include "platform/base/values/PropertyList.h"
#include "platform/files/Files.h"
#include "platform/files/PackedPaths.h"

#include <algorithm>

namespace portavo::packages {

namespace {

constexpr std::string_view identifierKey = "PackageIdentifier";
constexpr std::string_view groupsKey = "PackageGroups";
constexpr std::string_view prefixKey = "InstallPrefixPath";

Path deviceReceiptsFolder() {
    return Path(systemDataContentReceiptsFolder) / "Device/";
}

Path receiptIn(const Path& folder, std::string_view identifier) {
    return folder / fmt::format("{}.plist", identifier);
}

// Receipt and file list differ only in their ending, "x.plist" and "x.files", so they must stay in
// the same folder.
Path fileListBeside(const Path& receipt) {
    return receipt.parent() / (receipt.stem() + ".files");
}

// A folder that cannot be listed, such as a missing one, adds nothing and is not logged.
void addReceiptsIn(const Path& folder, std::vector<Receipt>& receipts) {
    for (const std::string& name : files::list(folder).value_or(std::vector<std::string>())) {
        if (!name.ends_with(".plist"))
            continue;
        if (auto receipt = Receipt::read(folder / name))
            receipts.push_back(*std::move(receipt));
        else
            Log::write(LogLevel::Warning,
                       fmt::format("Ignoring the receipt {}: {}", folder / name, receipt.error()));
    }
}

} // namespace

Path dataTemplateReceiptPath() {
    return receiptIn(systemDataContentReceiptsFolder, dataTemplateIdentifier);
}

Path deviceTemplateReceiptPath() {
    return receiptIn(deviceReceiptsFolder(), deviceTemplateIdentifier);
}

// Only the identifier is required. A missing prefix reads as empty.
Result<Receipt> Receipt::read(const Path& location) {
    const Value contents = TRY(plist::read(location));
    auto identifier = contents[identifierKey].asString();
    if (!identifier)
        return fail(PlatformError::Malformed, "The receipt names no package.");
    return Receipt{.packageIdentifier = *std::move(identifier),
                   .packageGroups = contents[groupsKey].strings(),
                   .installPrefixPath = contents[prefixKey].asString().value_or(""),
                   .location = location};
}

Result<void> Receipt::write(const Path& folder, const std::vector<Path>& installedFiles) {
    // The identifier becomes a file name, so it must not hold a path.
    if (!Path::isComponent(packageIdentifier))
        return fail(PlatformError::NotAllowed, "The package's identifier is no file name.");
    location = receiptIn(folder, packageIdentifier);

    Dictionary contents;
    put(contents, identifierKey, packageIdentifier);
    put(contents, groupsKey, Value::arrayOf(packageGroups));
    put(contents, prefixKey, installPrefixPath.string());

    TRY(files::createFolders(folder));
    // The file list is written before the receipt. Receipts are found by ".plist" alone, so a
    // package shows up only once its list is there; a failure in between leaves a list that no
    // search picks up.
    TRY(files::write(fileListBeside(location), packPaths(installedFiles)));
    return plist::write(location, contents);
}

bool Receipt::isInGroup(std::string_view group) const {
    return std::ranges::find(packageGroups, group) != packageGroups.end();
}

Result<std::vector<Path>> Receipt::fileList() const {
    auto paths = unpackPaths(TRY(files::read(fileListBeside(location))));
    if (!paths)
        return fail(PlatformError::Malformed, "The file list is cut short.");
    return *std::move(paths);
}

std::vector<Path> Receipt::storagePaths() const {
    std::vector<Path> paths{location};
    // A receipt may lack its file list, in which case it alone is named.
    if (Path list = fileListBeside(location); files::exists(list))
        paths.push_back(std::move(list));
    return paths;
}

std::vector<Receipt> receiptsOnVolume(const Path& volume) {
    std::vector<Receipt> receipts;
    // These folders are absolute, and the code relies on the join putting them below the volume. A
    // package recorded in two of them appears twice, in this order of folders.
    for (const Path& folder : {Path(standardReceiptsFolder), Path(systemDataContentReceiptsFolder),
                               deviceReceiptsFolder(), Path(systemContentReceiptsFolder)})
        addReceiptsIn(volume / folder, receipts);
    return receipts;
}

bool isGlossarPackage(std::string_view packageIdentifier) {
    return packageIdentifier == "com.quinvo.pkg.GlossarUpdateAuto" ||
           packageIdentifier == "com.quinvo.pkg.Glossar";
}

bool isGlossarInstalled(const Path& volume) {
    // The projection hands each receipt's identifier to isGlossarPackage. The receipts are read
    // from the disk on each call.
    return std::ranges::any_of(receiptsOnVolume(volume), isGlossarPackage,
                               &Receipt::packageIdentifier);
}

} // namespace portavo::packages
