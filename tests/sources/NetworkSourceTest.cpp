#include "copy/PVPathEnumerationProtocol.h"
#include "copy/network/PVLegacyNetworkDirectoryEnumerator.h"
#include "copy/network/PVNetworkSourceProxy.h"
#include "platform/base/queues/Notifications.h"
#include "platform/base/text/Localization.h"
#include "sources/network/PVSystem_Daemon_Network.h"
#include "support/ScratchRoot.h"
#include "support/Testing.h"
#include "utils/access/PVSystem_FileManagerProtocol.h"

#include <thread>

namespace portavo::test {
namespace {

/// A source whose session is played by the test: connecting only runs `onConnect`, and the test
/// calls back as the session would, from a thread of its own.
class ScriptedSource : public PVSystem_Daemon_Network {
public:
    static std::shared_ptr<ScriptedSource> make(PVNTxtRecord record = {}) {
        std::shared_ptr<ScriptedSource> source(new ScriptedSource(std::move(record)));
        source->initialize();
        return source;
    }

    /// Runs on a thread of its own, as the session's callbacks do.
    std::function<void(ScriptedSource&)> onConnect;
    /// Runs before the attempt returns from asking the session, as a callback that comes at
    /// once does; then onConnect.
    std::function<void(ScriptedSource&)> atOnce;
    bool refusesProxy = false;
    std::shared_ptr<PVNetworkSourceProxy> proxy;
    PVNNetworkSession& fakeSession() { return *session(); }

    ~ScriptedSource() override {
        if (m_script.joinable())
            m_script.join();
    }

protected:
    void connectToPeerNamed(const std::string&) override {
        if (m_script.joinable())
            m_script.join();
        if (atOnce)
            atOnce(*this);
        m_script = std::thread([this, script = onConnect] {
            if (script)
                script(*this);
        });
    }
    std::shared_ptr<PVNetworkSourceProxy> makeNetworkProxy() override {
        proxy = refusesProxy ? nullptr : PVSystem_Daemon_Network::makeNetworkProxy();
        return proxy;
    }

private:
    explicit ScriptedSource(PVNTxtRecord record)
        : PVSystem_Daemon_Network(PVNNetworkSession::create(), "Anna’s Laptop", std::move(record)) {
    }

    std::thread m_script;
};

void goesActive(ScriptedSource& source) {
    source.sessionIsActive(source.fakeSession());
}

class NetworkSource : public ::testing::Test {
protected:
    ScratchRoot root;
};

TEST_F(NetworkSource, AnswersFromItsRecord) {
    const auto bare = ScriptedSource::make();
    EXPECT_EQ(bare->protocolVersion(), 1u);
    EXPECT_EQ(bare->remoteCapabilities(), PVConnectionMethod::None);
    EXPECT_FALSE(bare->isCaseSensitive());
    EXPECT_EQ(bare->passcode(), std::nullopt);
    EXPECT_EQ(bare->url().string(), "netmigration://_portavo._tcp/Anna%E2%80%99s%20Laptop");
    // Without a UUID two such sources share the URL as their identifier.
    EXPECT_EQ(bare->primaryIdentifier(), PVPrimaryIdentifier(bare->url()));

    const auto source = ScriptedSource::make({{"uuid", "7E1F"},
                                              {"name", "Anna"},
                                              {"model", "DralmontLaptop3,1"},
                                              {"version", "4"},
                                              {"case", "1"},
                                              {"caps", std::string("\x01\x01", 2)},
                                              {"pass", "123456"}});
    EXPECT_EQ(source->primaryIdentifier(), PVPrimaryIdentifier("7E1F"));
    EXPECT_EQ(source->systemName(), "Anna");
    EXPECT_EQ(source->protocolVersion(), 4u);
    EXPECT_TRUE(source->isCaseSensitive());
    EXPECT_EQ(source->remoteCapabilities(), static_cast<PVConnectionMethod>(0x101));
    EXPECT_EQ(source->passcode(), 123456u);
    EXPECT_EQ(source->volumeIcon()->name, "SadDralmontLaptop.svg");
    EXPECT_EQ(bare->volumeIcon()->name, "com.quinvo.generic-file-server");
    // The code is for the person's eyes.
    EXPECT_FALSE(source->description().contains("123456"));
    EXPECT_TRUE(source->matchesLongTermIdentifier(
        *PVSystem_Daemon_Network::longTermIdentifierWithNameMatch("Anna")));
}

TEST_F(NetworkSource, EncryptionFlagTurnsRoundAt1013) {
    const struct {
        std::optional<std::string> version;
        std::optional<std::string> fde;
        bool encrypted;
        bool effaceable;
    } cases[] = {
        {"10.12", "1", true, false}, {"10.12", "0", false, true},   {"10.12", {}, false, false},
        {"10.13", "1", false, true}, {"10.13.6", "0", true, false}, {"14.1", {}, true, true},
        {{}, "1", false, true},
    };
    for (const auto& expected : cases) {
        SCOPED_TRACE(expected.version.value_or("none") + " " + expected.fde.value_or("none"));
        PVNTxtRecord record;
        if (expected.version)
            record["os"] = *expected.version;
        if (expected.fde)
            record["fde"] = *expected.fde;
        const auto source = ScriptedSource::make(record);
        EXPECT_EQ(source->isEncrypted(), expected.encrypted);
        EXPECT_EQ(source->isDefaultEffaceable(), expected.effaceable);
    }
    EXPECT_TRUE(ScriptedSource::make({{"os", "10.15"}})->remoteIsROSV());
    EXPECT_FALSE(ScriptedSource::make({{"os", "10.14.6"}})->remoteIsROSV());
}

TEST_F(NetworkSource, ConnectionThatGoesStraightToActiveStands) {
    // From version 4 on the end of a migration needs no word to the source.
    const auto source = ScriptedSource::make({{"name", "Anna"}, {"version", "4"}});
    source->onConnect = goesActive;
    ASSERT_TRUE(source->connectSession());
    EXPECT_TRUE(source->connected());
    EXPECT_EQ(source->networkState(), PVNetworkState::Active);
    EXPECT_TRUE(eventually([&] { return source->state() == PVSystemState::Mounted; }));
    EXPECT_EQ(source->path(), source->fileSystem()->slash());
    EXPECT_EQ(source->displayState(), localized("NETWORK_MIG_MOUNTED"));
    // An attempt while connected is refused at once.
    EXPECT_FALSE(source->connectSession());

    // A lost link later leaves it mounted but not connected.
    source->sessionDidFailConnectionToPeerNamed(source->fakeSession(), "Anna");
    EXPECT_EQ(source->state(), PVSystemState::Mounted);
    EXPECT_FALSE(source->connected());

    source->unmount();
    EXPECT_EQ(source->state(), PVSystemState::NotMounted);
    EXPECT_EQ(source->networkState(), PVNetworkState::Idle);
    EXPECT_TRUE(source->proxy->isCancelled());
}

TEST_F(NetworkSource, MoveToAFasterLinkIsAnnouncedWithTheSourceItConcerns) {
    const auto source = ScriptedSource::make({{"name", "Anna"}});
    Guarded<std::vector<std::shared_ptr<PVSystem_Daemon>>> heard;
    const Observation observation = notifications::observe(
        PVSystem_Daemon_Network::rebaseTimeEstimateNotification,
        [&](const notifications::Notification& notification) {
            const auto* system = notification.objectAs<std::shared_ptr<PVSystem_Daemon>>();
            heard.with([&](auto& all) { all.push_back(system ? *system : nullptr); });
        });
    source->sessionHasFasterConnectionAvailable(source->fakeSession());
    ASSERT_TRUE(eventually([&] { return !heard.get().empty(); }));
    EXPECT_THAT(heard.get(), testing::ElementsAre(source));
}

TEST_F(NetworkSource, FailureWhileTheLinksAreMeasuredFailsTheAttempt) {
    // The session may say that it measures before the attempt waits for it: the attempt still
    // waits for the measuring's end.
    for (const bool toldAtOnce : {false, true}) {
        SCOPED_TRACE(toldAtOnce ? "told at once" : "told while it waits");
        const auto source = ScriptedSource::make({{"name", "Anna"}, {"key", "5e5e"}});
        const auto measures = [](ScriptedSource& self) {
            self.shouldAcceptPeerCertificates({{.der = "x", .keyDigest = "5e5e"}});
            self.sessionDeterminingFastestConnection(self.fakeSession());
        };
        const auto fails = [](ScriptedSource& self) {
            std::this_thread::sleep_for(50ms);
            self.sessionDidFailConnectionToPeerNamed(self.fakeSession(), "Anna’s Laptop");
        };
        if (toldAtOnce) {
            source->atOnce = measures;
            source->onConnect = fails;
        } else {
            source->onConnect = [=](ScriptedSource& self) {
                measures(self);
                fails(self);
            };
        }
        EXPECT_FALSE(source->connectSession());
        EXPECT_EQ(source->state(), PVSystemState::MountFailed);
        EXPECT_FALSE(source->sourceKnowsPasscode());
        EXPECT_EQ(source->networkProxy(), nullptr);
        EXPECT_FALSE(source->fileSystem()->isFileSystemReady());
        EXPECT_EQ(source->displayState(), localized("NETWORK_MIG_FAILED", "Anna"));
    }
}

TEST_F(NetworkSource, SignalLeftByAnEarlierLinkDoesNotEndTheNextWait) {
    const auto source = ScriptedSource::make();
    // A reconnection that nobody waits for.
    source->sessionIsActive(source->fakeSession());
    source->sessionDidFailConnectionToPeerNamed(source->fakeSession(), "Anna’s Laptop");
    // A resolve failure that nobody waits for changes nothing.
    source->sessionFailedToResolvePeerNamed(source->fakeSession(), "Anna’s Laptop", 2);
    EXPECT_EQ(source->state(), PVSystemState::MountFailed);

    source->onConnect = [](ScriptedSource& self) {
        std::this_thread::sleep_for(50ms);
        goesActive(self);
    };
    EXPECT_TRUE(source->connectSession());
}

TEST_F(NetworkSource, LostActiveLinkHoldsTheSendersBackUntilTheSessionIsActiveAgain) {
    const auto source = ScriptedSource::make({{"version", "4"}});
    source->onConnect = goesActive;
    ASSERT_TRUE(source->connectSession());
    ASSERT_TRUE(eventually([&] { return source->state() == PVSystemState::Mounted; }));
    PVNNetworkSession& session = source->fakeSession();

    // Replaced by another link: nothing changes.
    source->sessionInterrupted(session, nullptr, true, true);
    EXPECT_TRUE(source->connected());
    EXPECT_FALSE(source->proxy->isDisconnected());

    source->sessionInterrupted(session, nullptr, true, false);
    EXPECT_FALSE(source->connected());
    EXPECT_TRUE(source->proxy->isDisconnected());
    EXPECT_EQ(source->state(), PVSystemState::Mounted);

    // The session reconnected by itself.
    source->sessionIsActive(session);
    EXPECT_TRUE(source->connected());
    EXPECT_FALSE(source->proxy->isDisconnected());

    // An auxiliary link that goes while there is no other at all.
    source->sessionInterrupted(session, nullptr, false, false);
    EXPECT_FALSE(source->connected());
    source->sessionShouldSuspendFurtherActions(session, false);
    EXPECT_FALSE(source->proxy->isDisconnected());
}

TEST_F(NetworkSource, WalksWithTheEnumeratorThatItsProtocolSpeaks) {
    const LogCapture log;
    const auto unconnected = ScriptedSource::make({{"version", "4"}});
    EXPECT_EQ(unconnected->filesystemEnumeratorAtRelativePath("/Users/", {}, true), nullptr);
    EXPECT_TRUE(log.contains("Remote Filesystem not mounted!"));

    const struct {
        const char* version;
        const char* os;
        bool legacy;
        const char* logged;
    } cases[] = {
        {"1", "10.9", true, "Allocating Legacy Network Enumerator"},
        {"4", "10.14.6", false, "enumerate path: /Users/"},
        {"4", "14.1", false, "enumerate path: /System/Volumes/Data/Users/"},
    };
    for (const auto& expected : cases) {
        SCOPED_TRACE(expected.os);
        const auto source =
            ScriptedSource::make({{"version", expected.version}, {"os", expected.os}});
        source->onConnect = goesActive;
        ASSERT_TRUE(source->connectSession());
        const auto enumerator = source->filesystemEnumeratorAtRelativePath("/Users/", {}, true);
        ASSERT_NE(enumerator, nullptr);
        EXPECT_EQ(dynamic_cast<PVLegacyNetworkDirectoryEnumerator*>(enumerator.get()) != nullptr,
                  expected.legacy);
        EXPECT_TRUE(log.contains(expected.logged));
    }
}

TEST_F(NetworkSource, OnlyTheAdvertisedKeyIsLetThrough) {
    const auto source = ScriptedSource::make({{"key", "5e5e"}});
    EXPECT_FALSE(source->shouldAcceptPeerCertificates({}));
    EXPECT_FALSE(source->shouldAcceptPeerCertificates({{.der = "x", .keyDigest = "bad0"}}));
    EXPECT_FALSE(source->sourceKnowsPasscode());
    EXPECT_TRUE(source->shouldAcceptPeerCertificates({{.der = "x", .keyDigest = "5e5e"}}));
    EXPECT_TRUE(source->sourceKnowsPasscode());
    // Without an advertised key there is nobody to pair with.
    EXPECT_FALSE(ScriptedSource::make()->shouldAcceptPeerCertificates({{.keyDigest = ""}}));
    EXPECT_EQ(source->localCertificates().size(), 1u);
}

TEST_F(NetworkSource, NoProxyMeansNoConnection) {
    const auto source = ScriptedSource::make();
    source->refusesProxy = true;
    source->onConnect = goesActive;
    EXPECT_FALSE(source->connectSession());
    EXPECT_EQ(source->state(), PVSystemState::MountFailed);
}

TEST_F(NetworkSource, MountForgetsTheCredentialThatAnEarlierMountWasGiven) {
    const auto source = ScriptedSource::make();
    source->onConnect = [](ScriptedSource& self) {
        self.sessionDidFailConnectionToPeerNamed(self.fakeSession(), "x");
    };
    source->mountWithCredentials("secret");
    EXPECT_EQ(source->secretPassword(), "secret");
    ASSERT_TRUE(eventually([&] { return source->state() == PVSystemState::MountFailed; }));
    source->mount();
    EXPECT_EQ(source->secretPassword(), std::nullopt);
    ASSERT_TRUE(eventually([&] { return source->state() == PVSystemState::MountFailed; }));
}

} // namespace
} // namespace portavo::test
