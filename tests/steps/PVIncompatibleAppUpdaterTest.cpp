#include "steps/PVIncompatibleAppUpdater.h"
#include "platform/base/Preferences.h"
#include "platform/base/queues/MainQueue.h"
#include "platform/base/values/PropertyList.h"
#include "platform/packages/SignedPackage.h"
#include "steps/PVCollectIncompatibleApps.h"
#include "support/Loopback.h"
#include "support/ScratchRoot.h"
#include "support/Testing.h"

#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <thread>

namespace portavo::test {
namespace {

using Bodies = std::map<std::string, std::string>;

/// Answers GET requests on loopback from a table of paths, and counts them.
class LoopbackServer {
public:
    explicit LoopbackServer(Bodies bodies) : m_bodies(std::move(bodies)) {
        const LoopbackListener listener = listenOnLoopback();
        m_socket = listener.socket;
        m_port = listener.port;
        m_thread = std::thread([this] { serve(); });
    }

    ~LoopbackServer() {
        ::shutdown(m_socket, SHUT_RDWR);
        m_thread.join();
        ::close(m_socket);
    }

    std::string url(std::string_view path) const {
        return fmt::format("http://127.0.0.1:{}{}", m_port, path);
    }
    int requestsFor(const std::string& path) const {
        return m_requests.with([&](const auto& requests) {
            const auto found = requests.find(path);
            return found == requests.end() ? 0 : found->second;
        });
    }

private:
    void serve() {
        while (true) {
            const int connection = ::accept(m_socket, nullptr, nullptr);
            if (connection < 0)
                return;
            std::string request;
            char buffer[4096];
            while (!request.contains("\r\n\r\n")) {
                const auto length = ::read(connection, buffer, sizeof buffer);
                if (length <= 0)
                    break;
                request.append(buffer, static_cast<std::size_t>(length));
            }
            const auto start = request.find(' ') + 1;
            const std::string path = request.substr(start, request.find(' ', start) - start);
            m_requests.with([&](auto& requests) { ++requests[path]; });
            const auto found = m_bodies.find(path);
            const std::string body = found == m_bodies.end() ? "" : found->second;
            const std::string response = fmt::format(
                "HTTP/1.1 {}\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}",
                found == m_bodies.end() ? "404 Not Found" : "200 OK", body.size(), body);
            std::ignore = ::write(connection, response.data(), response.size());
            ::close(connection);
        }
    }

    std::map<std::string, std::string> m_bodies;
    Guarded<std::map<std::string, int>> m_requests;
    int m_socket = -1;
    std::uint16_t m_port = 0;
    std::thread m_thread;
};

const std::string packagePath = "/p/new/" + std::string(PVIncompatibleAppUpdater::packageName);
const Path installedList = Path(std::string(PVCollectIncompatibleApps::listBundlePath)) /
                           "Contents/Resources/IncompatibleAppsList.plist";

Value product(const std::vector<std::string>& packageURLs, double postDate) {
    Array packages;
    for (const std::string& url : packageURLs)
        packages.push_back(Dictionary{{"URL", url}});
    return Dictionary{{"Packages", std::move(packages)}, {"PostDate", Date{postDate}}};
}

std::string catalogOf(Dictionary products) {
    return must(plist::serialize(Dictionary{{"Products", std::move(products)}}));
}

std::string listPackage(const packages::SigningKey& key, const Path& entry = installedList) {
    const std::string archive = must(packages::SignedPackage::archiveOf(
        {{Path(entry.string().substr(1)), "<plist><dict/></plist>"}}));
    return must(packages::SignedPackage::build(archive, key.privateKeyPem));
}

void trust(const packages::SigningKey& key) {
    putFile(packages::SignedPackage::anchorsFolder() / "list.pem", key.publicKeyPem, 0644);
}

void setCatalog(const std::string& url) {
    must(Preferences(PVIncompatibleAppUpdater::softwareUpdateDomain)
             .setValue(PVIncompatibleAppUpdater::catalogURLKey, url));
}

bool refreshEnds() {
    auto& updater = PVIncompatibleAppUpdater::sharedInstance();
    updater.checkForUpdates();
    return updater.waitForUpdate(60s);
}

TEST(IncompatibleAppUpdater, InstallsTheNewestProductsSignedPackageOnce) {
    ScratchRoot root;
    const auto key = packages::SignedPackage::generateSigningKey();
    trust(key);
    LoopbackServer server(Bodies{{packagePath, listPackage(key)}});
    // The catalog names the server's own address, so it is served from a second table.
    LoopbackServer catalogServer(Bodies{
        {"/catalog",
         catalogOf(
             {{"old", product({server.url("/p/old/DRALOS_13_0_IncompatibleAppList.pkg")}, 10)},
              {"new", product({server.url(packagePath)}, 20)},
              {"other", product({server.url("/p/Other.pkg")}, 30)}})}});
    setCatalog(catalogServer.url("/catalog"));
    // A folder that another user made first must not receive what root will install.
    const Path planted = PVIncompatibleAppUpdater::downloadFolder() / "planted";
    putFile(planted, "", 0666);
    must(files::setOwner(planted.parent(), files::Owner{501, 20}));
    must(files::setMode(planted.parent(), 0777));

    ASSERT_TRUE(refreshEnds());
    auto& updater = PVIncompatibleAppUpdater::sharedInstance();
    EXPECT_FALSE(updater.error()) << updater.error()->description();
    EXPECT_EQ(contentsOf(installedList), "<plist><dict/></plist>");
    EXPECT_FALSE(files::isPresent(planted));
    const auto folder = must(files::status(PVIncompatibleAppUpdater::downloadFolder()));
    EXPECT_EQ(folder.owner.user, 0u);
    EXPECT_EQ(folder.mode & 07777, 0755u);
    EXPECT_EQ(server.requestsFor(packagePath), 1);
    EXPECT_EQ(server.requestsFor("/p/old/DRALOS_13_0_IncompatibleAppList.pkg"), 0);

    // A process refreshes once.
    updater.checkForUpdates();
    EXPECT_EQ(catalogServer.requestsFor("/catalog"), 1);
}

TEST(IncompatibleAppUpdater, AWaitOnTheMainQueueEndsWithTheRefresh) {
    ScratchRoot root;
    LoopbackServer catalogServer(Bodies{{"/catalog", catalogOf({})}});
    setCatalog(catalogServer.url("/catalog"));

    // The product is chosen on the main queue, which the wait must keep running.
    struct Outcome {
        std::atomic<bool> ended = false;
        Event waited;
    };
    const auto outcome = std::make_shared<Outcome>();
    MainQueue::post([outcome] {
        auto& updater = PVIncompatibleAppUpdater::sharedInstance();
        updater.checkForUpdates();
        outcome->ended = updater.waitForUpdate(30s);
        outcome->waited.set();
    });
    ASSERT_TRUE(outcome->waited.waitFor(60s));
    EXPECT_TRUE(outcome->ended);
}

struct RefreshCase {
    std::string name;
    std::function<std::string(const std::string& packageURL)> catalog;
    std::function<std::string(const packages::SigningKey&)> package;
    bool anchored = true;
    bool succeeds = false;
    /// What the refresh's error must say.
    std::string because = "not signed by a trusted key";
};

class FailedRefresh : public ::testing::TestWithParam<RefreshCase> {};

TEST_P(FailedRefresh, EndsAndLeavesTheInstalledListAlone) {
    ScratchRoot root;
    const RefreshCase& refresh = GetParam();
    const auto key = packages::SignedPackage::generateSigningKey();
    if (refresh.anchored)
        trust(key);
    putFile(installedList, "old list");

    LoopbackServer packageServer(Bodies{{packagePath, refresh.package(key)}});
    LoopbackServer catalogServer(
        Bodies{{"/catalog", refresh.catalog(packageServer.url(packagePath))}});
    if (refresh.catalog("").starts_with("unset"))
        setCatalog("");
    else
        setCatalog(catalogServer.url("/catalog"));

    ASSERT_TRUE(refreshEnds());
    const auto error = PVIncompatibleAppUpdater::sharedInstance().error();
    EXPECT_EQ(!error, refresh.succeeds);
    if (error) {
        EXPECT_THAT(error->description(), ::testing::HasSubstr(refresh.because));
    }
    EXPECT_EQ(contentsOf(installedList), "old list");
    EXPECT_FALSE(files::isPresent("/escaped"));
}

const auto signedList = [](const packages::SigningKey& key) { return listPackage(key); };
const auto oneProduct = [](const std::string& url) {
    return catalogOf({{"list", product({url}, 1)}});
};

INSTANTIATE_TEST_SUITE_P(
    , FailedRefresh,
    ::testing::Values(
        RefreshCase{
            "NoProductForThePackage",
            [](const std::string&) { return catalogOf({{"a", product({"http://x/A.pkg"}, 1)}}); },
            signedList, true, true},
        RefreshCase{"TwoPackagesInTheProduct",
                    [](const std::string& url) {
                        return catalogOf({{"list", product({url, url + "2"}, 1)}});
                    },
                    signedList, true, false, "2 packages, not one"},
        RefreshCase{"CatalogIsNoPropertyList", [](const std::string&) { return "{\"Products\":"; },
                    signedList, true, false, "Not a valid property list"},
        RefreshCase{"NoCatalogAddress", [](const std::string&) { return std::string("unset"); },
                    signedList, true, false, "No catalog address"},
        RefreshCase{"NoAnchor", oneProduct, signedList, false},
        RefreshCase{"SignedByAnotherKey", oneProduct,
                    [](const packages::SigningKey&) {
                        return listPackage(packages::SignedPackage::generateSigningKey());
                    }},
        RefreshCase{"SignatureDoesNotCoverTheArchive", oneProduct,
                    [](const packages::SigningKey& key) {
                        std::string package = listPackage(key);
                        package[package.size() - 600] ^= 1;
                        return package;
                    }},
        RefreshCase{"EntryLeavesTheDestination", oneProduct,
                    [](const packages::SigningKey& key) {
                        const std::string archive = must(packages::SignedPackage::archiveOf(
                            {{Path(installedList.string().substr(1)), "new"},
                             {Path("../../../../../../../../escaped"), "out"}}));
                        return must(packages::SignedPackage::build(archive, key.privateKeyPem));
                    },
                    true, false, "leaves its destination"},
        RefreshCase{"NotAPackage", oneProduct,
                    [](const packages::SigningKey&) { return std::string("just bytes"); }, true,
                    false, "cannot be read"}),
    [](const auto& info) { return info.param.name; });

} // namespace
} // namespace portavo::test
