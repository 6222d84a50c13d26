#include "accounts/PVDralUser_Daemon.h"

#include "platform/base/Image.h"
#include "platform/base/text/Text.h"
#include "platform/directory/Schema.h"
#include "service/protocol/PVPropertyTable.h"
#include "sources/PVSystem_Daemon.h"
#include "utils/PVLogging.h"
#include "utils/access/PVSystem_FileManagerProtocol.h"

#include <algorithm>

namespace portavo {

namespace attribute = directory::attribute;

namespace {

constexpr char basicAuthority[] = ";basic;";

std::shared_ptr<PVSystem_FileManagerProtocol> fileSystemOf(const PVSystem_Daemon* system) {
    return system ? system->fileSystem() : nullptr;
}

} // namespace

PVDralUser_Daemon::PVDralUser_Daemon(std::shared_ptr<const PVDBEntry> entry,
                                     PVLongTermIdentifier source)
    : m_backing(std::move(entry)) {
    setSourceLongTermSystemIdentifier(std::move(source));
    examineSource(daemonSourceSystem().get());
}

PVDralUser_Daemon::PVDralUser_Daemon(std::shared_ptr<const PVDBEntry> entry,
                                     const PVSystem_Daemon& source)
    : m_backing(std::move(entry)) {
    setSourceLongTermSystemIdentifier(source.longTermIdentifier());
    examineSource(&source);
}

void PVDralUser_Daemon::examineSource(const PVSystem_Daemon* source) {
    setIsAdminUser(source && source->isUserAnAdmin(*this));
    absoluteHomeOn(source);
    setHomeDirToBeCopiedByMigration(shouldCopyHomeFrom(source));
    m_picturePath = picturePathOn(source);
    m_isAutoLoginUser = source && source->autoLoginShortName() == name();
}

std::string PVDralUser_Daemon::description() const {
    const HomePaths exclusions = pathsExcludedByTheUser();
    return fmt::format("{} ({}) uid: {} gid: {} UUID: {} cryptwell: {} home copied: {} "
                       "portable home: {} admin: {} Skyvale names: [{}] authentication: {} "
                       "picture: {} relative home: {} absolute home: {} excluded: [{}]",
                       name(), fullName(), uid(), gid(), UUID(), cryptwell(),
                       homeDirToBeCopiedByMigration(), portableHomeUser(), isAdminUser(),
                       text::join(SkyvaleNames(), ", "), authenticationType(), m_picturePath,
                       relativeHomeDir(), m_homeSearch.get().home, fmt::join(exclusions, ", "));
}

std::string PVDralUser_Daemon::fullDescription() const {
    return backing()->description();
}

std::optional<PVProperty> PVDralUser_Daemon::property(std::string_view key) {
    using User = PVDralUser_Daemon;
    static const PVPropertyTable<User> table{
        {"isSecureTokenAuth", &User::isSecureTokenAuth},
        {"secureTokenAuth", &User::isSecureTokenAuth, &User::setSecureTokenAuth},
        {"isAutoLoginUser", &User::isAutoLoginUser, &User::setIsAutoLoginUser},
    };
    auto own = table.find(*this, key);
    return own ? own : PVUser_Daemon::property(key);
}

StyledText PVDralUser_Daemon::extraString(std::string_view text, Color color) {
    return {.text = fmt::format("\n{}", text), .color = color, .fontName = "Sans", .pointSize = 10};
}

std::optional<std::string> PVDralUser_Daemon::firstString(std::string_view key) const {
    return backing()->valueForKey(key).asString();
}

std::vector<std::string> PVDralUser_Daemon::strings(std::string_view key) const {
    return Value(entriesForKey(key)).strings();
}

Array PVDralUser_Daemon::entriesForKey(std::string_view key) const {
    return backing()->entriesForKey(key);
}

std::uint32_t PVDralUser_Daemon::uid() const {
    return backing()->idForKey(attribute::uniqueID);
}

bool PVDralUser_Daemon::hasUnreadableUID() const {
    const auto text = backing()->valueForKey(attribute::uniqueID).asString();
    return !text || !directory::startsWithID(*text);
}

std::uint32_t PVDralUser_Daemon::gid() const {
    return backing()->idForKey(attribute::primaryGroupID);
}

std::optional<std::string> PVDralUser_Daemon::UUID() const {
    return firstString(attribute::generatedUID);
}

std::string PVDralUser_Daemon::name() const {
    return firstString(attribute::recordName).value_or("");
}

std::string PVDralUser_Daemon::fullName() const {
    return firstString(attribute::realName).value_or("");
}

bool PVDralUser_Daemon::isRoleUser() const {
    return firstString(attribute::userShell) == "/usr/bin/false" &&
           firstString(attribute::nfsHomeDirectory) == "/var/empty";
}

bool PVDralUser_Daemon::isDisabled() const {
    return std::ranges::any_of(strings(attribute::authenticationAuthority),
                               [&](const std::string& authority) {
                                   return authority == ";DisabledUser;" ||
                                          (authority == basicAuthority && password() == "*");
                               });
}

std::string PVDralUser_Daemon::authenticationType() const {
    for (const std::string& authority : strings(attribute::authenticationAuthority)) {
        if (authority.contains(";ShadowHash;"))
            return authority;
    }
    return basicAuthority;
}

std::optional<std::string> PVDralUser_Daemon::password() const {
    return firstString(attribute::password);
}

std::optional<Path> PVDralUser_Daemon::passwordFilePath() const {
    const std::string fileName = UUID().value_or(name());
    const std::array candidates{Path("private/var/db/shadow/hash") / fileName,
                                Path("private/var/db/samba/hash") / fileName};
    const auto fileSystem = fileSystemOf(daemonSourceSystem().get());
    if (fileSystem && Path::isComponent(fileName)) {
        for (const Path& candidate : candidates) {
            if (auto file = fileSystem->makeAvailable(candidate))
                return file;
        }
    }
    PVLogging::info("Failed to find password at {} or {}", candidates[0], candidates[1]);
    return std::nullopt;
}

std::optional<Data> PVDralUser_Daemon::embeddedDSPicture() const {
    const Array photos = entriesForKey(attribute::jpegPhoto);
    return photos.empty() ? std::nullopt : photos.back().asData();
}

std::optional<Path> PVDralUser_Daemon::picturePathFromDB() const {
    return firstString(attribute::picture);
}

std::optional<Path> PVDralUser_Daemon::picturePath() const {
    return m_picturePath ? m_picturePath : picturePathOn(daemonSourceSystem().get());
}

std::optional<Path> PVDralUser_Daemon::picturePathOn(const PVSystem_Daemon* source) const {
    auto recorded = picturePathFromDB();
    if (!recorded || !source)
        return recorded;
    const auto fileSystem = source->fileSystem();
    return fileSystem && fileSystem->makeAvailable(*recorded) ? recorded : std::nullopt;
}

std::optional<Data> PVDralUser_Daemon::accountPicture() const {
    if (auto embedded = embeddedDSPicture())
        return embedded;

    const auto path = picturePath();
    const auto fileSystem = path ? fileSystemOf(daemonSourceSystem().get()) : nullptr;
    const auto file = fileSystem ? fileSystem->makeAvailable(*path) : std::nullopt;
    // A record can name any file, and the answer goes to clients, so only an image is taken.
    auto picture = file ? image::read(*file) : std::nullopt;
    return picture ? picture : image::genericUser();
}

} // namespace portavo
