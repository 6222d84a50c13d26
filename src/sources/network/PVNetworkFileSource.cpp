#include "sources/network/PVNetworkFileSource.h"

#include "copy/network/PVNetworkSourceProxy.h"
#include "networking/actions/PVNBundleInfoAction.h"
#include "networking/actions/PVNPathInfoAction.h"
#include "platform/packages/Bundle.h"

namespace portavo {

namespace {

std::string_view keyName(PVResourceKey key) {
    switch (key) {
    case PVResourceKey::FileResourceType:
        return KTURLFileResourceTypeKey;
    case PVResourceKey::TotalFileSize:
        return KTURLTotalFileSizeKey;
    case PVResourceKey::ContentModificationDate:
        return KTURLContentModificationDateKey;
    case PVResourceKey::LinkCount:
        return KTURLLinkCountKey;
    case PVResourceKey::VolumeIdentifier:
        return KTURLVolumeIdentifierKey;
    case PVResourceKey::InodeNumber:
        return KFURLInodeNumberKey;
    case PVResourceKey::IsSystemImmutable:
        return "KTURLIsSystemImmutableKey";
    }
    return KTURLFileResourceTypeUnknown;
}

files::Type typeNamed(const std::optional<std::string>& name) {
    static const std::map<std::string, files::Type, std::less<>> types{
        {KTURLFileResourceTypeDirectory, files::Type::Folder},
        {KTURLFileResourceTypeRegular, files::Type::File},
        {KTURLFileResourceTypeSymbolicLink, files::Type::Link},
        {KTURLFileResourceTypeSocket, files::Type::Socket},
        {KTURLFileResourceTypeNamedPipe, files::Type::Pipe},
        {KTURLFileResourceTypeCharacterSpecial, files::Type::Device},
    };
    const auto found = name ? types.find(*name) : types.end();
    return found != types.end() ? found->second : files::Type::Unknown;
}

/// A peer's file URL, or its path as it stands.
std::optional<Path> pathOfKey(const std::string& key) {
    if (auto url = Url::parse(key); url && url->isFile())
        return url->path;
    if (key.starts_with('/'))
        return Path(key);
    return std::nullopt;
}

Error malformedAnswer() {
    return Error(PlatformError::Malformed, "The source's answer is not a dictionary.");
}

} // namespace

PVNetworkFileSource::PVNetworkFileSource(std::shared_ptr<PVNetworkSourceProxy> proxy,
                                         std::uint64_t protocolVersion)
    : m_proxy(std::move(proxy)), m_protocolVersion(protocolVersion) {}

Result<void> PVNetworkFileSource::copyPath(const Path& remote, const Path& local) {
    if (!m_proxy->copyPath(remote, local))
        return fail(Error(PlatformError::Failed, "The source could not copy the item."));
    return {};
}

Result<std::map<Path, PVResourceValues>>
PVNetworkFileSource::pathInformation(const std::vector<Path>& paths, const PVResourceKeys& keys) {
    std::vector<std::string> names;
    for (PVResourceKey key : keys)
        names.emplace_back(keyName(key));
    PVNPathInfoAction action(paths, names);
    TRY(m_proxy->sendAction(action));
    const Value answer = action.result();
    if (!answer.is(Value::Kind::Dictionary))
        return fail(malformedAnswer());

    // The source spells a folder with its "/" whatever the question's spelling: each answer is
    // filed under the path as it was asked for, as a local volume answers.
    std::map<Path, Path> asked;
    for (const Path& path : paths)
        asked.emplace(path.withoutTrailingSlash(), path);
    std::map<Path, PVResourceValues> values;
    for (const auto& [key, entry] : answer.dictionary()) {
        auto path = pathOfKey(key);
        if (!path)
            continue;
        if (const auto question = asked.find(path->withoutTrailingSlash());
            question != asked.end() && !question->second.hasTrailingSlash())
            path = question->second;
        PVResourceValues item{.fileResourceType =
                                  typeNamed(entry[KTURLFileResourceTypeKey].asString())};
        item.totalFileSize = entry[KTURLTotalFileSizeKey].asUnsigned();
        item.contentModificationDate = entry[KTURLContentModificationDateKey].asDate();
        if (auto count = entry[KTURLLinkCountKey].asUnsigned())
            item.linkCount = static_cast<std::uint32_t>(*count);
        item.volumeIdentifier = entry[KTURLVolumeIdentifierKey].asUnsigned();
        item.inodeNumber = entry[KFURLInodeNumberKey].asUnsigned();
        values.insert_or_assign(*path, item);
    }
    return values;
}

Result<std::map<Path, packages::BundleInfo>>
PVNetworkFileSource::bundleInformation(const std::vector<Path>& paths) {
    PVNBundleInfoAction action(paths);
    TRY(m_proxy->sendAction(action));
    const Value answer = action.result();
    if (!answer.is(Value::Kind::Dictionary))
        return fail(malformedAnswer());
    std::map<Path, packages::BundleInfo> bundles;
    for (const auto& [key, entry] : answer.dictionary())
        if (auto path = pathOfKey(key); path && entry.is(Value::Kind::Dictionary))
            bundles.insert_or_assign(*path,
                                     packages::BundleInfo::fromDictionary(entry.dictionary()));
    return bundles;
}

Result<Dictionary> PVNetworkFileSource::legacyItemAttributes(const std::vector<Path>& paths) {
    return m_proxy->itemAttributesAtPaths(paths);
}

Result<Dictionary> PVNetworkFileSource::legacyBundleInformation(const std::vector<Path>& paths) {
    return m_proxy->bundleInformationAtPaths(paths);
}

} // namespace portavo
