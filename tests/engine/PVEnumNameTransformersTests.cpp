#include "engine/PVEnumNameTransformers.h"

#include "support/Testing.h"

namespace portavo::test {
namespace {

TEST(EnumNames, ValuesOutsideATableFallBackAsEachTransformerPromises) {
    struct Case {
        const char* transformer;
        Value input;
        std::optional<std::string> name;
    };
    const Case cases[] = {
        {"PVRequestTypeTransformer", "3", "Windows"},
        {"PVRequestTypeTransformer", "Windows", "Unknown"},
        {"PVRequestTypeTransformer", 5, "5"},
        {"PVRequestTypeTransformer", {}, std::nullopt},
        {"PVRequestStateTransformer", 6, "Canceled"},
        {"PVRequestStateTransformer", -1, "-1"},
        {"PVEngineStateTransformer", 5, "Done with Current Request."},
        {"PVEngineStateTransformer", 6, "Unknown"},
        {"PVRequestOriginatingApplicationTransformer", 5, "Dral Update Assistant"},
        {"PVRequestOriginatingApplicationTransformer", "1", "1"},
        {"PVClientErrorTransformer", Error("Any", 100), "Shove Failed"},
        {"PVClientErrorTransformer", Error("Any", 7), "Unknown Error in Any (7)"},
        {"PVClientErrorTransformer", 3, "3"},
    };
    for (const auto& [transformer, input, name] : cases) {
        EXPECT_EQ(PVValueTransformer::valueTransformerForName(transformer)->transformedValue(input),
                  name)
            << transformer << " of " << input.description();
    }
    EXPECT_FALSE(PVValueTransformer::valueTransformerForName("PVManager"));
}

TEST(EnumNames, OnlyAnExactNameFindsItsNumber) {
    const PVRequestStateTransformer states;
    EXPECT_EQ(states.reverseTransformedValue("Canceled"), 6);
    EXPECT_EQ(states.reverseTransformedValue("canceled"), 0);
    EXPECT_EQ(states.reverseTransformedValue(6), 0);
}

} // namespace
} // namespace portavo::test
