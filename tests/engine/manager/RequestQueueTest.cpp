#include "engine/manager/ManagerFixture.h"
#include "platform/base/ScopeGuard.h"
#include "platform/base/queues/Semaphore.h"
#include "platform/files/TemporarySibling.h"
#include "platform/system/processes/Environment.h"

namespace portavo::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

const Path queue = PVMigrationQueueLocation;
const Path inFlight = PVMigrationInFlightLocation;

std::string archived(const std::shared_ptr<PVMigrationRequest>& request) {
    return archive::encode(request->encode());
}

std::shared_ptr<PVMigrationRequest> requestIn(const Path& file) {
    return must(PVMigrationRequest::decode(
        must(archive::read(file, PVMigrationRequest::archiveClasses()))));
}

using RequestQueue = ManagerFixture;

TEST_F(RequestQueue, BadFilesAreDeletedAndTheNextRequestStillRuns) {
    const std::string forged = archived(doneRequest("FORGED"));
    const auto cancelled = doneRequest("CANCELLED");
    cancelled->cancel();
    putFile("/elsewhere/request", forged);
    putFile(inFlight, forged, 0644, {501, 0});
    putFile(queue / "1 garbage", "garbage");
    putFile(queue / "2 truncated", forged.substr(0, forged.size() / 2));
    putFile(queue / "3 other class", archive::encode(Object{"PVPaths", {}}));
    putFile(queue / "4 no object", archive::encode("text"));
    putFile(queue / "5 other group", forged, 0644, {0, 20});
    putFile(queue / "6 folder/request", forged);
    must(files::createLink(queue / "7 link", "/elsewhere/request"));
    putFile(queue / "8 cancelled", archived(cancelled));
    const Path interruptedSave = files::TemporarySibling(inFlight).path();
    putFile(interruptedSave, forged);
    putFile(queue / "9 good", archived(doneRequest("GOOD")));
    const LogCapture log;

    manager().scanRequestQueue();

    awaitCurrent("GOOD");
    EXPECT_THAT(must(files::list(queue)), ElementsAre("In-Flight"));
    EXPECT_TRUE(files::exists("/elsewhere/request"));
    EXPECT_TRUE(log.contains("Distrusting queue file /Library/Portavo/Queue/7 link"));
    EXPECT_TRUE(log.contains("Request is malformed"));
    EXPECT_TRUE(log.contains("Request is not resumable"));
}

TEST_F(RequestQueue, AFileThatCannotBeRemovedDoesNotSpinTheQueue) {
    putFile(inFlight, "garbage");
    const auto readOnly = must(files::Anchor::confine(queue, files::Anchor::Access::ReadOnly));
    const LogCapture log;

    manager().scanRequestQueue();
    manager().waitForRequestQueue();

    EXPECT_TRUE(log.contains("Failed to remove MigrationRequest"));
}

TEST_F(RequestQueue, TheRequestInFlightGoesFirstAndIsArchivedOnItsTarget) {
    const Path target = m_root.addVolume("Target");
    putSystem(target);
    must(files::setMode("/System/Library", 0751));
    putFile(inFlight, archived(doneRequest("FIRST")));
    const auto second = doneRequest("SECOND");
    second->secureTokenPassword.set("open sesame");

    manager().submitMigrationRequest(*second);
    const auto first = awaitCurrent("FIRST");
    first->targetSystem.set(PVSystem_Daemon::create(target));
    first->autoLoginUser.set("last change");
    acknowledge();

    const Path history = target / "Library/Portavo/History/Migration-FIRST";
    EXPECT_EQ(requestIn(history / "Request")->autoLoginUser.get(), "last change");
    EXPECT_EQ(must(files::status(history)).mode, 0751u);
    awaitCurrent("SECOND");
    EXPECT_FALSE(contentsOf(inFlight).contains("open sesame"));

    // Done when it was taken up, it has no target of its own: its files are in place on this
    // computer, whose history keeps it.
    acknowledge();
    EXPECT_THAT(must(files::list(queue)), IsEmpty());
    EXPECT_TRUE(files::isPresent("/Library/Portavo/History/Migration-SECOND/Request"));
}

TEST_F(RequestQueue, AnIdentifierCannotSteerTheArchive) {
    for (const std::string uuid : {"x/../../../../etc", "..", ""}) {
        holdRequest(uuid);
        EXPECT_EQ(manager().systemDefenseQuarantinePath(), std::nullopt);
        acknowledge();
        EXPECT_THAT(must(files::list("/Library/Portavo")), ElementsAre("Queue")) << uuid;
        EXPECT_FALSE(files::isPresent(inFlight)) << uuid;
    }
    EXPECT_FALSE(files::isPresent("/etc"));
}

TEST_F(RequestQueue, QueuedSavesCoalesce) {
    const auto request = holdRequest();
    manager().waitForRequestQueue();
    const Event go;
    manager().requestQueue().async([go] { go.wait(); });

    // Removing the file after the first save shows whether another one follows.
    const auto recorded = std::make_shared<std::size_t>();
    request->copyCompletedForPath("/first");
    manager().requestQueue().async([recorded] {
        *recorded = requestIn(inFlight)->completedPaths().size();
        must(files::remove(inFlight));
    });
    for (int index = 0; index < 5000; ++index)
        request->copyCompletedForPath(fmt::format("/item {}", index));
    go.set();
    manager().waitForRequestQueue();

    EXPECT_EQ(*recorded, 5001u);
    EXPECT_FALSE(files::isPresent(inFlight));

    request->copyCompletedForPath("/later");
    manager().waitForRequestQueue();
    EXPECT_TRUE(requestIn(inFlight)->copyWasCompletedForPath("/later"));
}

TEST_F(RequestQueue, ASaveQueuedBehindTheArchivingDoesNotBringTheRequestBack) {
    const auto request = holdRequest();
    manager().requestQueue().sync([&] {
        request->autoLoginUser.set("anna");
        manager().doneWithCurrentRequestFromRequestQueue();
    });
    manager().waitForRequestQueue();

    EXPECT_FALSE(files::isPresent(inFlight));
}

TEST_F(RequestQueue, ABlockedUpgradeIsTakenUpAsPostReboot) {
    const auto upgrade = doneRequest("UPGRADE");
    upgrade->type.set(PVRequestType::OSUpgrade);
    upgrade->state.set(PVRequestState::Standard);
    EXPECT_FALSE(PVManager::isUpgradeOrSUInProgress());
    // The manager and the environment outlive the test.
    const ScopeGuard restore([] {
        manager().blockUpgradeRequests(false);
        environment::set("__DEBUG_OSINSTALL_ENVIRONMENT", std::nullopt);
    });

    manager().blockUpgradeRequests();
    manager().submitMigrationRequest(*upgrade);

    EXPECT_EQ(awaitCurrent("UPGRADE")->state.get(), PVRequestState::PostReboot);
    EXPECT_TRUE(PVManager::isOSUpgradeInProgress());
    PVManager::setGlobalRequestTypeOverride(PVRequestType::SoftwareUpdate);
    EXPECT_FALSE(PVManager::isOSUpgradeInProgress());
    EXPECT_TRUE(PVManager::isSoftwareUpdateInProgress());
    environment::set("__DEBUG_OSINSTALL_ENVIRONMENT", "");
    EXPECT_TRUE(PVManager::isOSUpgradeInProgress());
}

} // namespace
} // namespace portavo::test
