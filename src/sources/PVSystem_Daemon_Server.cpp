#include "sources/PVSystem_Daemon.h"

#include "platform/base/text/Text.h"
#include "platform/base/values/PropertyList.h"
#include "platform/files/Walker.h"
#include "platform/system/root/ServerInformation.h"
#include "sources/scanner/PVSystemScanner.h"
#include "utils/PVLogging.h"
#include "utils/access/PVSystem_FileManagerProtocol.h"

namespace portavo {

namespace {

using ServerType = PVMigrationServerType;

/// Major and minor.
using Release = std::pair<std::int64_t, std::int64_t>;
constexpr Release mixedLegacyRelease{10, 8};

Release releaseOf(std::string_view productVersion) {
    const auto components = text::split(productVersion, ".");
    return {text::leadingInteger(components[0]),
            components.size() > 1 ? text::leadingInteger(components[1]) : 0};
}

bool isNetworkComputerAddress(const Url& url) {
    return url.scheme.starts_with("tossline") || url.scheme.starts_with("haulway");
}

Value contentsOf(const Path& propertyList) {
    return plist::read(propertyList).value_or(Value());
}

Path applicationContents(const Path& root) {
    return root / serverInformation::serverApplication / "Contents";
}

/// None, and a line in the log, if the application or its version file is missing.
std::optional<Value> applicationServerVersion(const Path& root) {
    const Path file =
        applicationContents(root) / "ServerRoot" / serverInformation::serverVersionFile;
    if (files::exists(file))
        return contentsOf(file)["ProductVersion"];
    PVLogging::info("Server Eval: ({}) - Hostdesk.app bundle not found.", file);
    return std::nullopt;
}

/// What an earlier installation left in its "…Previous" folders does not count.
bool holdsServerData(const Path& folder) {
    files::Walker walker(folder);
    while (const files::Walker::Entry* entry = walker.next()) {
        if (entry->depth == 0)
            continue;
        if (entry->visit == files::Walker::Visit::EnterFolder && entry->name.ends_with("Previous"))
            walker.skipContents();
        else if (entry->visit == files::Walker::Visit::Item && files::exists(entry->path) &&
                 !files::isFolder(entry->path))
            return true;
    }
    return false;
}

} // namespace

void PVSystem_Daemon::evaluateServerType() {
    if (auto url = location(); url && isNetworkComputerAddress(*url))
        return adoptServerTypeOfListedSystem();

    const ServerType type = evaluateServerSoftware();
    setMigrationServerType(type != ServerType::Client ? type : evaluateSanviaController());
}

void PVSystem_Daemon::adoptServerTypeOfListedSystem() {
    auto identifier = primaryIdentifier();
    auto listed =
        identifier ? PVSystemScanner::sharedScanner().findSystemByIdentifier(*identifier) : nullptr;
    if (listed.get() == this)
        return;
    setMigrationServerVersion(listed ? listed->migrationServerVersion() : std::nullopt);
    setMigrationServerType(listed ? listed->migrationServerType() : ServerType::NotEvaluated);
}

ServerType PVSystem_Daemon::evaluateServerSoftware() {
    auto version = productVersion();
    auto root = path();
    if (!version || !root)
        return ServerType::Client;

    const Release release = releaseOf(*version);
    if (release > mixedLegacyRelease)
        return evaluateServerApplication(*root);
    return release == mixedLegacyRelease ? evaluateMixedLegacyServer(*root)
                                         : evaluateLegacyServer(*root);
}

ServerType PVSystem_Daemon::evaluateServerApplication(const Path& root) {
    if (!serverInformation::isServerVolume(root) || !serverInformation::isConfigured(root))
        return ServerType::Client;

    if (auto statedVersion = applicationServerVersion(root)) {
        const auto application =
            contentsOf(applicationContents(root) / "Info.plist")["KFBundleShortVersionString"]
                .asString();
        std::optional<std::string> version = statedVersion->asString();
        // The application's 5.2 releases understate their server version.
        if (application && application->starts_with("5.2") && version == "10.10")
            version = "10.12";
        else if (application && text::compareNumerically(*application, "5.10") < 0)
            version = PVSourceServerCutoffVersion;
        setMigrationServerVersion(std::move(version));
    }
    return ServerType::SelfContained;
}

ServerType PVSystem_Daemon::evaluateMixedLegacyServer(const Path& root) {
    auto access = fileSystem();
    if (!access || !access->exists(serverInformation::setupDoneMarker))
        return ServerType::Client;
    auto serverData = access->makeAvailable("/Library/Server/");
    if (!serverData || !holdsServerData(*serverData))
        return ServerType::Client;

    if (auto version = applicationServerVersion(root))
        setMigrationServerVersion(version->asString());
    return ServerType::MixedLegacy;
}

ServerType PVSystem_Daemon::evaluateLegacyServer(const Path& root) {
    const Path file = root / serverInformation::serverVersionFile;
    if (!files::exists(file))
        return ServerType::Client;

    auto version = contentsOf(file)["ProductVersion"].asString();
    setMigrationServerVersion(version ? std::optional(majorAndMinorOf(*version)) : std::nullopt);
    return ServerType::Legacy;
}

ServerType PVSystem_Daemon::evaluateSanviaController() {
    auto access = fileSystem();
    auto root = access ? access->userContentRoot() : std::nullopt;
    if (!root) {
        PVLogging::warning("Couldn't find data volume mountpoint for Sanvia backup check");
        return ServerType::Client;
    }
    if (!needBackupLDAPForSanvia(*root))
        return ServerType::Client;

    if (!migrationServerVersion())
        setMigrationServerVersion(std::string(PVSourceServerCutoffVersion));
    return ServerType::SelfContained;
}

bool PVSystem_Daemon::needBackupLDAPForSanvia(const Path& userContentRoot) {
    const Path directoryFile = userContentRoot / "Library/Preferences/com.quinvo.openldap.plist";
    const Path sanviaFile = userContentRoot / "Library/Preferences/Sanvia/config.plist";
    if (!files::exists(directoryFile) || !files::exists(sanviaFile)) {
        for (const Path& file : {directoryFile, sanviaFile})
            PVLogging::info("{} : {}", file, files::exists(file) ? "exists" : "does not exist");
        return false;
    }

    if (!contentsOf(directoryFile)["LDAPSERVER"].isTrue()) {
        PVLogging::info("System not set up as RD Master");
        return false;
    }
    if (contentsOf(sanviaFile)["role"].asString() != "CONTROLLER") {
        PVLogging::info("System not set up as Sanvia MDC");
        return false;
    }
    PVLogging::info("LDAP backup is required for Sanvia");
    return true;
}

} // namespace portavo
