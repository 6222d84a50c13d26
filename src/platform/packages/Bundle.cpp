/*
 * Tells whether a folder is a bundle, reads or writes its information file and converts what it
 * states to and from BundleInfo. A Bundle keeps the dictionary it was made with and answers for
 * its identifier, version and platform flag from that, so later changes to the file do not show.
 * The receipt and the resources are looked up on disk at each call instead.
 */
#include "platform/packages/Bundle.h"

#include "platform/base/values/PropertyList.h"
#include "platform/files/Files.h"

#include <algorithm>
#include <array>

namespace portavo::packages {

namespace {

constexpr std::string_view identifierKey = "KFBundleIdentifier";
constexpr std::string_view platformBinaryKey = "KFPlatformBinary";
// The identifier has a different key here than in the information file, while the version keys are
// the same in both.
constexpr std::string_view wireIdentifierKey = "BundleIdentifier";
constexpr std::string_view wireWareshelfKey = "Wareshelf";

// Reading and writing both go through this table, for the file and for the wire, so a version
// field that is missing here is silently lost in both.
constexpr std::pair<std::string_view, std::optional<std::string> BundleVersion::*> versionKeys[] = {
    {"KFBundleShortVersionString", &BundleVersion::shortVersionString},
    {"KFBundleVersion", &BundleVersion::bundleVersion},
    {"SourceVersion", &BundleVersion::sourceVersion},
    {"BuildVersion", &BundleVersion::buildVersion},
};

BundleVersion versionIn(const Dictionary& dictionary) {
    BundleVersion version;
    for (const auto& [key, field] : versionKeys)
        version.*field = lookUp(dictionary, key).asString();
    return version;
}

Dictionary dictionaryOf(const BundleVersion& version) {
    Dictionary dictionary;
    for (const auto& [key, field] : versionKeys)
        put(dictionary, key, version.*field);
    return dictionary;
}

// The first place that yields a dictionary wins, and the places are not merged. If none does, the
// result is empty and the bundle still opens.
Dictionary readInfoDictionary(const Path& bundle) {
    for (const std::string_view place : Bundle::infoPlaces) {
        if (auto dictionary = plist::readDictionary(bundle / Path(place)))
            return *std::move(dictionary);
    }
    return {};
}

} // namespace

Dictionary BundleInfo::toDictionary() const {
    Dictionary dictionary = dictionaryOf(version);
    put(dictionary, wireIdentifierKey, identifier);
    put(dictionary, wireWareshelfKey, isFromWareshelf);
    return dictionary;
}

BundleInfo BundleInfo::fromDictionary(const Dictionary& dictionary) {
    return {.identifier = lookUp(dictionary, wireIdentifierKey).asString(),
            .version = versionIn(dictionary),
            .isFromWareshelf = lookUp(dictionary, wireWareshelfKey).isTrue()};
}

std::span<const std::string_view> commonBundleExtensions() {
    static constexpr std::string_view extensions[] = {"app", "bundle", "driver", "framework",
                                                      "plugin"};
    return extensions;
}

bool hasBundleExtension(const Path& path) {
    const auto extensions = commonBundleExtensions();
    return std::ranges::find(extensions, path.extension()) != extensions.end();
}

// The name is asked first, which spares the look-up on disk. Only "Contents/Info.plist" counts
// here, so a folder named "Tools" with just an "Info.plist" is no bundle, although open() would
// read that file in "Tools.app".
bool folderIsBundle(const Path& folder) {
    return hasBundleExtension(folder) || files::isPresent(folder / "Contents/Info.plist");
}

bool pathIsBundle(const Path& path) {
    return files::isFolder(path) && folderIsBundle(path);
}

Bundle::Bundle(Path path, Dictionary infoDictionary)
    : m_path(std::move(path)), m_infoDictionary(std::move(infoDictionary)) {}

std::optional<Bundle> Bundle::open(const Path& path) {
    if (!pathIsBundle(path))
        return std::nullopt;
    return Bundle(path.asFolder(), readInfoDictionary(path));
}

// Touches no file, so the path need not pass pathIsBundle().
Bundle Bundle::withInfo(const Path& path, Dictionary infoDictionary) {
    return Bundle(path.asFolder(), std::move(infoDictionary));
}

// A failing step returns at once and leaves on disk what the earlier ones made. The receipt is an
// empty folder rather than a key, because hasWareshelfReceipt() asks only whether the item exists.
Result<Bundle> Bundle::create(const Path& path, const BundleInfo& info, bool isPlatformBinary) {
    Dictionary dictionary = dictionaryOf(info.version);
    put(dictionary, identifierKey, info.identifier);
    if (isPlatformBinary)
        put(dictionary, platformBinaryKey, true);

    TRY(files::createFolders(path / "Contents"));
    TRY(plist::write(path / "Contents/Info.plist", dictionary));
    if (info.isFromWareshelf)
        TRY(files::createFolders(path / wareshelfReceipt));
    return Bundle(path.asFolder(), std::move(dictionary));
}

std::optional<std::string> Bundle::identifier() const {
    return lookUp(m_infoDictionary, identifierKey).asString();
}

BundleVersion Bundle::version() const {
    return versionIn(m_infoDictionary);
}

bool Bundle::isPlatformBinary() const {
    return lookUp(m_infoDictionary, platformBinaryKey).isTrue();
}

bool Bundle::hasWareshelfReceipt() const {
    return files::exists(m_path / wareshelfReceipt);
}

BundleInfo Bundle::info() const {
    // These are matched by position, so they must follow the order of the members in BundleInfo.
    return {identifier(), version(), hasWareshelfReceipt()};
}

std::optional<Path> Bundle::resource(const Path& name) const {
    // The order matters: if "List.plist" is in both folders, the one in "Contents/Resources" is
    // returned.
    for (const char* folder : {"Contents/Resources", "Resources"}) {
        if (Path candidate = m_path / folder / name; files::exists(candidate))
            return candidate;
    }
    return std::nullopt;
}

} // namespace portavo::packages
