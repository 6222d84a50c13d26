#include "platform/base/values/Value.h"
#include "platform/ipc/MessagePack.h"
#include "support/Testing.h"

namespace portavo {
namespace {

Value nested(int depth, Value bottom) {
    for (int level = 0; level < depth; ++level)
        bottom = Array{bottom};
    return bottom;
}

// A set's members are ordered as they arrive; an order that compared each level twice took
// 2^depth steps, so a message of a few hundred bytes held its reader for hours.
TEST(ValueOrder, CollectionsWithinCollectionsAreOrderedInTimeOfTheirSize) {
    const Value low = nested(60, Value(1));
    const Value high = nested(60, Value(2));
    EXPECT_TRUE(low < high);
    EXPECT_FALSE(high < low);
    EXPECT_FALSE(low < nested(60, Value(1)));

    const auto decoded = messagePack::decode(messagePack::encode(Value::setOf(Array{high, low})));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->set().size(), 2u);
}

TEST(ValueOrder, IsTheLexicographicOrderOfTheMembers) {
    struct Case {
        Value smaller, larger;
    };
    const std::vector<Case> cases = {
        {Array{1, 2}, Array{1, 3}},
        {Array{1}, Array{1, 0}},
        {Value(7), Value("seven")},
        {Dictionary{{"a", 2}}, Dictionary{{"b", 1}}},
        {Dictionary{{"a", 1}}, Dictionary{{"a", 2}}},
        {Object{"A", {{"x", 9}}}, Object{"B", {}}},
        {Object{"A", {{"x", 1}}}, Object{"A", {{"x", 2}}}},
    };
    for (const Case& test : cases) {
        EXPECT_TRUE(test.smaller < test.larger)
            << test.smaller.description() << " " << test.larger.description();
        EXPECT_FALSE(test.larger < test.smaller)
            << test.smaller.description() << " " << test.larger.description();
        EXPECT_EQ(test.smaller.ordering(test.smaller), 0) << test.smaller.description();
    }
}

} // namespace
} // namespace portavo
