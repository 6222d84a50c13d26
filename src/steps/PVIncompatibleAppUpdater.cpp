#include "steps/PVIncompatibleAppUpdater.h"

#include "platform/base/Preferences.h"
#include "platform/base/queues/MainQueue.h"
#include "platform/base/text/UrlLoader.h"
#include "platform/base/values/PropertyList.h"
#include "platform/files/Files.h"
#include "platform/packages/SignedPackage.h"
#include "platform/system/UserDirectories.h"
#include "utils/PVLogging.h"

#include <algorithm>
#include <thread>

namespace portavo {

namespace {

/// The base library's file errors, which the refresh reports in.
constexpr std::string_view fileErrorDomain = "KTFileErrorDomain";
constexpr int noSuchFileError = 4;
constexpr int corruptFileError = 259;

constexpr std::size_t catalogSizeLimit = std::size_t{64} << 20;
constexpr std::size_t packageSizeLimit = std::size_t{512} << 20;

std::string lowercase(std::string_view text) {
    std::string lower(text);
    std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return std::tolower(c); });
    return lower;
}

bool carriesPackage(const Value& product, std::string_view package) {
    const std::string ending = "/" + lowercase(package);
    return std::ranges::any_of(product["Packages"].array(), [&](const Value& entry) {
        auto url = entry["URL"].asString();
        return url && lowercase(*url).ends_with(ending);
    });
}

double postDateOf(const Value& product) {
    auto date = product["PostDate"].asDate();
    return date ? date->secondsSince1970 : -1e300;
}

bool onlyRootMayWrite(const Path& folder) {
    const auto status = files::status(folder);
    return status && status->isFolder() && status->owner.user == 0 && (status->mode & 022) == 0;
}

} // namespace

PVIncompatibleAppUpdater& PVIncompatibleAppUpdater::sharedInstance() {
    static auto& updater = *new PVIncompatibleAppUpdater;
    return updater;
}

Path PVIncompatibleAppUpdater::downloadFolder() {
    return (UserDirectories::shared()->temporaryDirectory() / "PVIncompatibleAppUpdate").asFolder();
}

void PVIncompatibleAppUpdater::checkForUpdates() {
    std::lock_guard lock(m_startMutex);
    if (m_startedUpdate)
        return;
    m_startedUpdate = true;
    startLoadingCatalog();
}

void PVIncompatibleAppUpdater::startAfreshForTesting() {
    std::lock_guard lock(m_startMutex);
    if (!m_startedUpdate)
        return;
    // The refresh writes into this object until it completes.
    m_complete.wait();
    m_startedUpdate = false;
    m_catalog.set(std::nullopt);
    m_error.set(std::nullopt);
    m_downloadLocation.set(std::nullopt);
    m_complete.reset();
}

bool PVIncompatibleAppUpdater::waitForUpdate(Seconds limit) const {
    // Else a wait on the main thread would hold up the product's choice for all of `limit`.
    if (MainQueue::isMainThread())
        return MainQueue::runUntil([this] { return updateComplete(); }, limit);
    return m_complete.waitFor(limit);
}

void PVIncompatibleAppUpdater::recordError(Error error) {
    m_error.with([&](std::optional<Error>& stored) {
        if (!stored)
            stored = std::move(error);
    });
}

void PVIncompatibleAppUpdater::completedWithSuccess(bool success) {
    PVLogging::info("Incompatible Software Data update process completed.");
    if (!success) {
        const auto failure = error();
        PVLogging::warning("An error occurred while trying to update. {}",
                           failure ? failure->description() : std::string("Unknown error"));
    }
    m_complete.set();
    MainQueue::wake();
}

void PVIncompatibleAppUpdater::startLoadingCatalog() {
    std::thread([this] { fetchCatalog(); }).detach();
}

std::optional<Url> PVIncompatibleAppUpdater::softwareUpdateCatalogURL() {
    m_requireEVValidation = false;
    auto address = Preferences(softwareUpdateDomain).value(catalogURLKey).asString();
    if (!address || address->empty()) {
        address = Preferences::standard().value(defaultCatalogURLKey).asString();
        m_requireEVValidation = true;
    }
    return address ? Url::parse(*address) : std::nullopt;
}

bool PVIncompatibleAppUpdater::didReceiveChallenge(const ServerTrust& trust) const {
    if (!trust.evaluated) {
        PVLogging::warning("SU Server Trust evaluation failed");
        return false;
    }
    if (!trust.trusted) {
        PVLogging::warning("SU Server Untrusted certificate");
        return false;
    }
    if (!trust.extendedValidation) {
        PVLogging::warning("SU Server Non-EV certificate");
        return false;
    }
    const auto expected = Preferences::standard().value(organizationKey).asString();
    if (!expected || trust.organization != *expected) {
        PVLogging::warning("SU Server Incorrect Org name");
        return false;
    }
    return true;
}

void PVIncompatibleAppUpdater::fetchCatalog() {
    const auto url = softwareUpdateCatalogURL();
    if (!url || url->host.empty()) {
        PVLogging::error("Could not determine Software Update catalog URL.");
        recordError(Error(fileErrorDomain, noSuchFileError, "No catalog address is set."));
        completedWithSuccess(false);
        return;
    }

    PVLogging::info("Checking Software Update catalog URL {}", url->description());
    ServerTrustHandler trust;
    if (m_requireEVValidation)
        trust = [this](const ServerTrust& server) { return didReceiveChallenge(server); };
    auto data = UrlLoader::shared()->fetch(*url, trust, catalogSizeLimit);
    if (!data) {
        recordError(data.error());
        PVLogging::error("Failed to download update to Incompatible Software Data: {}",
                         data.error().description());
        completedWithSuccess(false);
        return;
    }

    std::optional<Dictionary> catalog;
    if (auto parsed = plist::parse(*data); !parsed) {
        PVLogging::error("Catalog is not a valid property list: {}", parsed.error().description());
        recordError(parsed.error());
    } else if (parsed->is(Value::Kind::Dictionary)) {
        catalog = parsed->dictionary();
    } else {
        recordError(Error(PlatformError::Malformed, "The catalog holds no dictionary."));
    }
    MainQueue::post([this, catalog = std::move(catalog)] { finishedLoadingCatalog(catalog); });
}

std::optional<Dictionary>
PVIncompatibleAppUpdater::productDictForCompatibilityUpdate(std::string_view package,
                                                            const Dictionary& catalog) {
    std::vector<const Value*> products;
    for (const auto& [identifier, product] : lookUp(catalog, "Products").dictionary()) {
        if (carriesPackage(product, package))
            products.push_back(&product);
    }
    if (products.empty())
        return std::nullopt;
    if (products.size() == 1)
        return products.front()->dictionary();

    double newest = -1e300;
    for (const Value* product : products)
        newest = std::max(newest, postDateOf(*product));
    for (const Value* product : products) {
        if (postDateOf(*product) == newest)
            return product->dictionary();
    }
    return products.front()->dictionary();
}

void PVIncompatibleAppUpdater::finishedLoadingCatalog(std::optional<Dictionary> catalog) {
    if (!catalog) {
        completedWithSuccess(false);
        return;
    }
    PVLogging::info("Catalog download complete.");
    m_catalog.set(catalog);

    const auto product = productDictForCompatibilityUpdate(packageName, *catalog);
    if (!product) {
        PVLogging::info("No Compatibility Update product found.");
        completedWithSuccess(true);
        return;
    }
    const Array& packages = lookUp(*product, "Packages").array();
    if (packages.size() != 1) {
        PVLogging::error("Found {} Packages for Compatability update instead of just one.",
                         packages.size());
        recordError(Error(PlatformError::Malformed,
                          fmt::format("The update holds {} packages, not one.", packages.size())));
        completedWithSuccess(false);
        return;
    }
    const auto address = packages.front()["URL"].asString();
    const auto url = address ? Url::parse(*address) : std::nullopt;
    if (!url || url->host.empty()) {
        PVLogging::error("Unable to create URL session download task for some reason.");
        recordError(Error(PlatformError::Malformed, "The package's address is not usable."));
        completedWithSuccess(false);
        return;
    }
    std::thread([this, url = *url] { downloadPackage(url); }).detach();
}

void PVIncompatibleAppUpdater::downloadPackage(const Url& url) {
    ServerTrustHandler trust;
    if (m_requireEVValidation)
        trust = [this](const ServerTrust& server) { return didReceiveChallenge(server); };
    auto contents = UrlLoader::shared()->fetch(url, trust, packageSizeLimit);
    if (!contents) {
        recordError(contents.error());
        PVLogging::error("Failed to download update to Incompatible Software Data: {}",
                         contents.error().description());
        completedWithSuccess(false);
        return;
    }
    if (!didFinishDownloading(url, *contents)) {
        completedWithSuccess(false);
        return;
    }
    PVLogging::info("Update package downloaded to {}", *downloadLocation());
    std::thread([this] { installUpdatePackage(); }).detach();
}

bool PVIncompatibleAppUpdater::didFinishDownloading(const Url& url, const std::string& contents) {
    const Path folder = downloadFolder();
    const std::string name = url.path.name();
    const Path location = folder / (Path::isComponent(name) ? name : std::string(packageName));
    m_downloadLocation.set(location);

    // What lies in the folder is installed as root, so nobody else may have put it there.
    if (files::isPresent(folder) && !onlyRootMayWrite(folder)) {
        if (auto removed = files::remove(folder); !removed) {
            PVLogging::error("Unable to remove item at {}: {}", folder, removed.error());
            recordError(removed.error());
            return false;
        }
    }
    if (files::isPresent(location)) {
        if (auto removed = files::remove(location); !removed) {
            PVLogging::error("Unable to remove item at {}: {}", location, removed.error());
            recordError(removed.error());
            return false;
        }
    }
    auto made = files::createFolders(folder, 0755, files::Owner{0, 0});
    // Someone may have made the folder again since it was removed.
    if (made && !onlyRootMayWrite(folder))
        made = fail(PlatformError::NotAllowed, fmt::format("{} is not root's alone", folder));
    if (!made) {
        PVLogging::error("Unable to create directory for item at {}: {}", location, made.error());
        recordError(made.error());
        return false;
    }
    if (auto written = files::write(location, contents, 0644); !written) {
        PVLogging::error("Unable to move update package to {}: {}", location, written.error());
        recordError(written.error());
        return false;
    }
    return true;
}

void PVIncompatibleAppUpdater::installUpdatePackage() {
    const Path location = *downloadLocation();
    auto package = packages::SignedPackage::open(location);
    if (!package) {
        recordError(Error(fileErrorDomain, corruptFileError, "The package cannot be read.")
                        .causedBy(package.error()));
        PVLogging::error("Could not create Package from downloaded path.");
        completedWithSuccess(false);
        return;
    }

    // The daemon runs as root, so installing needs no further authorization; what the package
    // must show is its signature.
    PVLogging::info("Began to install update to Incompatible Software Data.");
    if (auto installed = package->install("/", packages::TrustLevel::SignedByAnchor); !installed) {
        recordError(installed.error());
        completedWithSuccess(false);
        return;
    }
    PVLogging::info("Update to Incompatible Software Data installed.");
    completedWithSuccess(true);
}

} // namespace portavo
