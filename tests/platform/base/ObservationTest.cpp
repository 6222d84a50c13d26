#include "platform/base/queues/Notifications.h"
#include "platform/base/queues/Progress.h"
#include "support/Testing.h"

namespace portavo {
namespace {

using ::testing::ElementsAre;

TEST(Observable, TellsOfEveryStoreUntilTheObservationEnds) {
    Observable<int> number;
    std::vector<int> seen;
    Observation second;
    const Observation first = number.observe([&](int value) {
        if (value == 2)
            second.end();
    });
    second = number.observeNow([&](int value) { seen.push_back(value); });
    for (const int value : {1, 1, 2, 3})
        number.set(value);
    EXPECT_THAT(seen, ElementsAre(0, 1, 1));
}

TEST(Notifications, ReachOnlyThoseWhoAskedForTheName) {
    std::vector<Value> seen;
    const Observation observation = notifications::observe(
        "wanted", [&](const Dictionary& userInfo) { seen.push_back(lookUp(userInfo, "key")); });
    notifications::post("other", {{"key", 1}});
    notifications::post("wanted", {{"key", 2}});
    EXPECT_THAT(seen, ElementsAre(2));
}

TEST(Notifications, CarryTheObjectThatTheyAreAbout) {
    std::vector<std::string> seen;
    const Observation observation =
        notifications::observe("wanted", [&](const notifications::Notification& notification) {
            const auto* object = notification.objectAs<std::string>();
            seen.push_back(
                fmt::format("{} {}", object ? *object : "none",
                            lookUp(notification.userInfo, "key").asInteger().value_or(0)));
        });
    int heardByDictionary = 0;
    const Observation older = notifications::observe(
        "wanted", [&](const Dictionary& userInfo) { heardByDictionary += userInfo.size(); });
    notifications::post("wanted", std::string("disk"), {{"key", 1}});
    notifications::post("wanted", {{"key", 2}});
    // An object of another type than the one asked for is none, not a misread one.
    notifications::post("wanted", Path("/Volumes/disk/"));
    EXPECT_THAT(seen, ElementsAre("disk 1", "none 2", "none 0"));
    EXPECT_EQ(heardByDictionary, 2);
}

TEST(Progress, ChildrenFillTheirSharesAndCountOnce) {
    const auto top = Progress::create(100);
    const auto middle = Progress::create(2);
    const auto leaf = Progress::create(4);
    std::vector<double> fractions;
    const Observation observation =
        top->observeFraction([&](double value) { fractions.push_back(value); });
    top->addChild(middle, 50);
    middle->addChild(leaf, 1);

    leaf->setCompletedUnitCount(2);
    leaf->setCompletedUnitCount(4);
    leaf->setCompletedUnitCount(5);
    middle->setCompletedUnitCount(2);
    EXPECT_THAT(fractions, ElementsAre(0.125, 0.25, 0.5));
    EXPECT_EQ(top->completedUnitCount(), 50);
}

TEST(Progress, AChildThatMovesLeavesNoShareWithItsFormerParent) {
    const auto former = Progress::create(10);
    const auto next = Progress::create(10);
    const auto child = Progress::create(2);
    former->addChild(child, 10);
    child->setCompletedUnitCount(1);
    EXPECT_EQ(former->fractionCompleted(), 0.5);

    next->addChild(child, 10);
    EXPECT_EQ(former->fractionCompleted(), 0);
    EXPECT_EQ(next->fractionCompleted(), 0.5);
    child->setCompletedUnitCount(2);
    EXPECT_EQ(former->completedUnitCount(), 0);
    EXPECT_EQ(next->completedUnitCount(), 10);
}

} // namespace
} // namespace portavo
