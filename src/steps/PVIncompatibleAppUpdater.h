#pragma once

#include "platform/base/Error.h"
#include "platform/base/Guarded.h"
#include "platform/base/queues/Semaphore.h"
#include "platform/base/text/Url.h"
#include "platform/base/values/Value.h"
#include "platform/files/Path.h"

#include <atomic>
#include <mutex>
#include <optional>
#include <string_view>

namespace portavo {

struct ServerTrust;

/// Refreshes the incompatible-software list, at most once in a process: fetches the software-update
/// catalog, downloads the list's package and has the package service install it onto "/".
/// Thread-safe. The product is chosen on the main queue, which a wait there keeps running.
class PVIncompatibleAppUpdater {
public:
    static constexpr std::string_view packageName = "DRALOS_13_0_IncompatibleAppList.pkg";

    // Settings. The software-update preferences may name a catalog; Portavo's own settings hold
    // the default one, which the operator of the update service fills in, with the organization
    // that its server's extended-validation certificate must name. Both are empty here.
    static constexpr std::string_view softwareUpdateDomain = "com.quinvo.SoftwareUpdate";
    static constexpr std::string_view catalogURLKey = "CatalogURL";
    static constexpr std::string_view defaultCatalogURLKey = "IncompatibleSoftwareCatalogURL";
    static constexpr std::string_view organizationKey = "IncompatibleSoftwareCatalogOrganization";

    static PVIncompatibleAppUpdater& sharedInstance();

    /// Only the first call starts the refresh, in the background.
    void checkForUpdates();
    /// For tests, which each bring a root and a catalog of their own into one process: waits for
    /// a refresh under way to end, and lets the next checkForUpdates() start one anew.
    void startAfreshForTesting();

    /// Whether the refresh has ended, well or not.
    bool updateComplete() const { return m_complete.isSet(); }
    /// False if the time ran out. On the main thread it runs the main queue meanwhile.
    bool waitForUpdate(Seconds limit) const;
    /// The failure that ended the refresh, if one did.
    std::optional<Error> error() const { return m_error.get(); }
    std::optional<Path> downloadLocation() const { return m_downloadLocation.get(); }

    /// The catalog's product that carries the package; the newest if several do.
    static std::optional<Dictionary> productDictForCompatibilityUpdate(std::string_view package,
                                                                       const Dictionary& catalog);
    /// Only root may write to it.
    static Path downloadFolder();

private:
    PVIncompatibleAppUpdater() = default;

    void completedWithSuccess(bool success);
    void startLoadingCatalog();
    void fetchCatalog();
    void finishedLoadingCatalog(std::optional<Dictionary> catalog);
    void downloadPackage(const Url& url);
    bool didFinishDownloading(const Url& url, const std::string& contents);
    void installUpdatePackage();
    std::optional<Url> softwareUpdateCatalogURL();
    bool didReceiveChallenge(const ServerTrust& trust) const;
    /// Keeps the first failure only.
    void recordError(Error error);

    std::mutex m_startMutex;
    bool m_startedUpdate = false;
    std::atomic<bool> m_requireEVValidation = false;
    Guarded<std::optional<Dictionary>> m_catalog;
    Guarded<std::optional<Error>> m_error;
    Guarded<std::optional<Path>> m_downloadLocation;
    Event m_complete;
};

} // namespace portavo
