#include "platform/disks/DiskFacts.h"

#include "platform/base/Format.h"
#include "platform/base/Log.h"
#include "platform/base/Uuid.h"
#include "platform/base/text/Text.h"
#include "platform/base/values/PropertyList.h"
#include "platform/files/Anchor.h"
#include "platform/files/Files.h"

namespace portavo {
namespace {

constexpr std::size_t descriptionSizeLimit = 64 << 10;

template <typename T>
using Names = std::initializer_list<std::pair<std::string_view, T>>;

struct Format {
    DiskType type;
    DiskFileSystem fileSystem;
};

const Names<Format> formats = {
    {"XVFS", {DiskType::XVFSLogicalVolume, DiskFileSystem::XVFS}},
    {"OLFS", {DiskType::Partition, DiskFileSystem::OLFS}},
    {"Strataplex", {DiskType::SXLogicalVolume, DiskFileSystem::OLFS}},
};

const Names<DiskRole> roles = {
    {"System", DiskRole::System},   {"Data", DiskRole::Data},         {"Backup", DiskRole::Backup},
    {"Preboot", DiskRole::Preboot}, {"Recovery", DiskRole::Recovery},
};

template <typename T>
std::optional<T> named(Names<T> names, const Value& name) {
    for (const auto& [text, meaning] : names)
        if (name.asString() == text)
            return meaning;
    return std::nullopt;
}

Result<Value> readDescription(const Path& folder) {
    return plist::parse(TRY(files::read(folder / volumeDescriptionName, descriptionSizeLimit)));
}

} // namespace

std::string usableVolumeName(std::string_view name) {
    const std::string flat = text::replaceAll(name, "/", ":");
    // Hidden names in "/Volumes" are Portavo's own.
    const std::size_t start = flat.find_first_not_of('.');
    const std::string visible = start == std::string::npos ? "" : flat.substr(start);
    return Path::isComponent(visible) ? visible : "Untitled";
}

DiskFacts describedVolume(const Path& folder, DiskFacts facts) {
    const Result<Value> description = readDescription(folder);
    if (!description) {
        if (!description.error().isPosix(ENOENT))
            Log::write(LogLevel::Warning, fmt::format("Ignoring the description of volume {}: {}",
                                                      facts.name, description.error()));
        return facts;
    }

    const Value& said = *description;
    if (const auto name = said["Name"].asString())
        facts.name = usableVolumeName(*name);
    if (const auto id = said["UUID"].asString(); id && uuid::isValid(*id))
        facts.uuid = text::uppercased(*id);
    if (const auto format = named(formats, said["Format"])) {
        facts.type = format->type;
        facts.fileSystem = format->fileSystem;
    }
    if (const auto group = said["VolumeGroup"].asString())
        facts.volumeGroup = group;
    facts.role = named(roles, said["Role"]).value_or(facts.role);
    facts.isCaseSensitive = said["CaseSensitive"].asBool().value_or(facts.isCaseSensitive);
    return facts;
}

DiskFacts describedVolume(const HostPath& folder, DiskFacts facts) {
    // Through an anchor, so that a description that is a link cannot name a file of the host.
    const auto anchor = files::Anchor::create(Path("/Volumes/.probe-" + uuid::generate()), folder,
                                              files::Anchor::Access::ReadOnly);
    return anchor ? describedVolume(anchor->path(), std::move(facts)) : facts;
}

} // namespace portavo
