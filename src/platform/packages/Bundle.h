#pragma once

#include "platform/base/Result.h"
#include "platform/base/values/Value.h"
#include "platform/files/Path.h"
#include "platform/packages/BundleVersion.h"

#include <array>
#include <span>

/// Bundles: folders that count as one item. docs/packages.md describes them. Thread-safe.
namespace portavo::packages {

/// What a walk needs to know of a bundle.
struct BundleInfo {
    std::optional<std::string> identifier;
    BundleVersion version;
    /// The bundle holds a receipt of the application store.
    bool isFromWareshelf = false;

    /// The form that crosses the network, with "BundleIdentifier", "KFBundleShortVersionString",
    /// "KFBundleVersion", "SourceVersion", "BuildVersion" and "Wareshelf".
    Dictionary toDictionary() const;
    static BundleInfo fromDictionary(const Dictionary& dictionary);

    bool operator==(const BundleInfo&) const = default;
};

/// The kinds of bundle that their extension tells: "app", "bundle", "driver", "framework" and
/// "plugin". A folder of any other name is a bundle when it holds its own "Contents/Info.plist".
std::span<const std::string_view> commonBundleExtensions();
/// By the name alone, so it is cheap enough to ask of every folder of a walk; where the name does
/// not tell, the folder may still be a bundle (folderIsBundle()).
bool hasBundleExtension(const Path& path);
/// Whether a folder, known to be one, is a bundle: by its extension, or else by one look-up of its
/// information file.
bool folderIsBundle(const Path& folder);
/// Whether a folder is there that is a bundle.
bool pathIsBundle(const Path& path);

/// A bundle with its "Info.plist" read. If that is missing or damaged, the bundle states nothing.
class Bundle {
public:
    /// Where the application store leaves its receipt.
    static constexpr std::string_view wareshelfReceipt = "Contents/_DRWReceipt";

    /// Where open() looks for the "Info.plist", in its order.
    static constexpr std::array<std::string_view, 3> infoPlaces{
        "Contents/Info.plist", "Resources/Info.plist", "Info.plist"};

    /// None unless pathIsBundle().
    static std::optional<Bundle> open(const Path& path);
    /// A bundle whose "Info.plist" its caller read, for a caller that judges the file it opens.
    static Bundle withInfo(const Path& path, Dictionary infoDictionary);
    /// Makes the folder and its "Contents/Info.plist", and the store's receipt if `info` has one.
    static Result<Bundle> create(const Path& path, const BundleInfo& info,
                                 bool isPlatformBinary = false);

    /// With its trailing "/".
    const Path& path() const { return m_path; }
    const Dictionary& infoDictionary() const { return m_infoDictionary; }

    std::optional<std::string> identifier() const;
    BundleVersion version() const;
    /// Whether the bundle is a piece of the operating system.
    bool isPlatformBinary() const;
    bool hasWareshelfReceipt() const;
    BundleInfo info() const;

    /// An existing item of the bundle's resources, such as "List.plist".
    std::optional<Path> resource(const Path& name) const;

private:
    Bundle(Path path, Dictionary infoDictionary);

    Path m_path;
    Dictionary m_infoDictionary;
};

} // namespace portavo::packages
