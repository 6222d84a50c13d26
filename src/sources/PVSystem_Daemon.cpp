#include "sources/PVSystem_Daemon.h"

#include "copy/PVCopyEngineNopCopier.h"
#include "copy/PVCopyEngineShoveCopier.h"
#include "copy/PVLocalDiskPathEnumerator.h"
#include "engine/PVMigrateEngine.h"
#include "engine/manager/PVManager.h"
#include "engine/request/PVMigrationRequest.h"
#include "platform/base/Exception.h"
#include "platform/base/text/Localization.h"
#include "platform/base/text/Text.h"
#include "platform/packages/BundleVersion.h"
#include "platform/system/DeviceTypes.h"
#include "sources/PVSystemTransformers.h"
#include "utils/PVLogging.h"
#include "utils/PVSystemConfiguration.h"
#include "utils/access/PVSystem_FileManager_DiskBased.h"

namespace portavo {

namespace {

constexpr double defaultTransferRate = 10 << 20;
constexpr std::string_view firstVersionWithDataVolume = "10.15";
/// From then on a model identifier is a type identifier instead of a model code.
constexpr std::string_view firstVersionWithModelTypes = "13.4";

using OptionalText = std::optional<std::string>;

/// Reads without the lock, as that may take a trip over the network. None is not kept.
template <typename Read>
OptionalText cachedText(Guarded<OptionalText>& cache, Read read) {
    if (auto known = cache.get())
        return known;
    OptionalText text = read();
    if (text)
        cache.set(text);
    return text;
}

bool isUpgradeBeforeRestart() {
    if (!PVManager::isUpgradeOrSUInProgress())
        return false;
    auto request = PVManager::sharedManager().engine()->migrationRequest();
    return !request || request->state.get() != PVRequestState::PostReboot;
}

} // namespace

// Identity

PVLongTermIdentifier PVSystem_Daemon::longTermIdentifier() const {
    if (auto identifier = primaryIdentifier())
        return PVLongTermIdentifier::of(systemClass(), std::move(*identifier));
    throw Exception(
        "InvalidArgumentException",
        fmt::format("Failed to form LTID for object type \"{}\": {} (Original error:{})",
                    className(), description(), "It has no primary identifier."));
}

bool PVSystem_Daemon::matchesLongTermIdentifier(const PVLongTermIdentifier& identifier) const {
    return identifier.primaryIdentifier && identifier.primaryIdentifier == primaryIdentifier();
}

bool PVSystem_Daemon::matches(const PVSystem_Daemon&) const {
    return false;
}

bool PVSystem_Daemon::isEqual(const PVSystem_Daemon& other) const {
    auto url = location();
    return url && url == other.location() && isKindOf(other.systemClass(), systemClass());
}

std::size_t PVSystem_Daemon::hash() const {
    return std::hash<std::string>()(fmt::format("{}", location()));
}

// Files

std::shared_ptr<PVSystem_FileManagerProtocol> PVSystem_Daemon::createFileManager() {
    auto root = path();
    return root ? PVSystem_FileManager_DiskBased::appropriateDiskFileMangerForSystemRoot(*root)
                : nullptr;
}

bool PVSystem_Daemon::pathExists(const Path& localPath) const {
    return location() && files::isPresent(localPath);
}

std::shared_ptr<PVCopyEngineCopier> PVSystem_Daemon::copier() {
    if (isUpgradeBeforeRestart())
        return std::make_shared<PVCopyEngineShoveCopier>();

    auto copier = std::make_shared<PVCopyEngineNopCopier>();
    copier->setSkipPreflight(true);
    copier->setSourceIsBacklore(systemType() == PVSystemType::BackloreBackup ||
                                systemType() == PVSystemType::RemoteDiskShare);
    return copier;
}

std::unique_ptr<PVPathEnumerationProtocol>
PVSystem_Daemon::filesystemEnumeratorAtRelativePath(const Path& relativePath,
                                                    const std::vector<Path>&, bool) {
    auto access = fileSystem();
    auto root = location() && access ? access->userContentRoot() : std::nullopt;
    if (!root)
        return nullptr;
    return PVLocalDiskPathEnumerator::create((*root / relativePath.clamped()).asFolder());
}

std::unique_ptr<PVPathEnumerationProtocol>
PVSystem_Daemon::filesystemEnumeratorSkippingPaths(const std::vector<Path>& skippingPaths) {
    return filesystemEnumeratorAtRelativePath("/", skippingPaths, true);
}

bool PVSystem_Daemon::enumeratesDirectlyFromDatavolume() const {
    auto access = fileSystem();
    if (forceNonDVEnumeration() || !access)
        return false;
    auto version = access->productVersion();
    return version && packages::compareVersions(*version, firstVersionWithDataVolume) >= 0;
}

// What it is

OptionalText PVSystem_Daemon::systemName() const {
    return cachedText(m_systemName, [this]() -> OptionalText {
        auto access = fileSystem();
        if (!access)
            return std::nullopt;
        auto name = PVSystemConfiguration::systemNameForSystem(*access);
        return name && !name->empty() ? *name
                                      : PVSystemConfiguration::humanReadableModelForSystem(*access);
    });
}

OptionalText PVSystem_Daemon::productVersion() const {
    return cachedText(m_productVersion, [this] {
        auto access = fileSystem();
        return access ? access->productVersion() : std::nullopt;
    });
}

OptionalText PVSystem_Daemon::buildVersion() const {
    return cachedText(m_buildVersion, [this] {
        auto access = fileSystem();
        return access ? access->buildVersion() : std::nullopt;
    });
}

OptionalText PVSystem_Daemon::systemVersion() const {
    auto version = productVersion();
    return version ? OptionalText(majorAndMinorOf(*version)) : std::nullopt;
}

std::string PVSystem_Daemon::majorAndMinorOf(std::string_view version) {
    const auto components = text::split(version, ".");
    return fmt::format("{}.{}", components[0], components.size() > 1 ? components[1] : "0");
}

bool PVSystem_Daemon::isVeryOldSystemVersion() const {
    auto version = systemVersion();
    return version && text::compareNumerically(*version, PVSourceCutoffVersion) < 0;
}

bool PVSystem_Daemon::isRunningSystem() const {
    auto root = path();
    return root && root->isRoot();
}

std::uint64_t PVSystem_Daemon::usedSize() const {
    const std::uint64_t total = totalSize();
    return total - std::min(total, freeSpace());
}

double PVSystem_Daemon::estimatedTransferRate() const {
    return defaultTransferRate;
}

// Icons and texts

Icon PVSystem_Daemon::displayIcon() const {
    if (auto icon = modelIcon())
        return *icon;
    return volumeIcon().value_or(Icon{std::string(deviceTypes::genericType)});
}

std::optional<Icon> PVSystem_Daemon::volumeIcon() const {
    if (systemType() == PVSystemType::RemoteDiskShare)
        return Icon{"com.quinvo.generic-backlore-disk"};
    return path() ? std::optional(Icon{"public.folder"}) : std::nullopt;
}

std::optional<Icon> PVSystem_Daemon::modelIcon() const {
    auto model = modelID();
    if (!model)
        return std::nullopt;
    auto version = productVersion();
    const bool isType =
        version && text::compareNumerically(*version, firstVersionWithModelTypes) >= 0;
    auto type = isType ? model : deviceTypes::typeForModelCode(*model);
    return Icon{type && deviceTypes::isDeclared(*type) ? *type
                                                       : std::string(deviceTypes::genericType)};
}

std::string PVSystem_Daemon::accessibilityDescription() const {
    return localized("ICON_VOCALIS_DESC_NETWORK_SYSTEM");
}

std::string PVSystem_Daemon::description() const {
    return fmt::format("{} [{}]", PVSystemTypeConstantsTransformer::name(systemType()),
                       primaryIdentifier());
}

void PVSystem_Daemon::printSystemHasChanged(std::string_view change) const {
    PVLogging::info("System updated: {}\n{}", change, description());
}

std::string PVSystem_Daemon::getVersionDescription() const {
    if (auto version = productVersion(); version && !version->empty())
        return *version;
    PVLogging::error(
        "getVersionDescription: Unable to determine system version for usage data for system: {}",
        description());
    return "Unknown (Error Determining)";
}

} // namespace portavo
