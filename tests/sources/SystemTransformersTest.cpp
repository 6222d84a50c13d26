/*
 * Checks the transformers that turn raw values into what a person sees: names for system types,
 * states and connections, labels for backup dates, and icons. The name tests work through tables
 * with values at and beyond the ends of the known ranges. The date tests set the clock or the time
 * zone first, because the labels depend on local calendar days. The last test sends an icon
 * through its serialized form and back.
 */
#include "sources/PVConnectionFamilyTransformers.h"
#include "sources/PVIconUtilities.h"
#include "sources/PVSystemTransformers.h"
#include "support/Testing.h"

#include <ctime>

namespace portavo::test {
namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Not;

// The transformers treat odd input differently. The string "1" is no number to
// PVSystemTypeConstantsTransformer, whereas the connection names read "4" as 4 and treat "Wi-Fi"
// or an empty value like 0. The value (1 << 32) + 3 has 3 in its low 32 bits and still gets a
// proper name, so the higher bits do not count. Connection 3 is unknown although it lies between
// known numbers.
TEST(SystemTransformers, NumbersOutOfRangeGetTheirOwnNames) {
    const struct {
        const char* transformer;
        Value value;
        const char* name;
    } cases[] = {
        {"PVSystemTypeTransformer", 13, "Manual Mount"},
        {"PVSystemTypeTransformer", 14, "Unknown"},
        {"PVSystemTypeTransformer", -1, "Unknown"},
        {"PVSystemTypeConstantsTransformer", 12, "Ineligible Source (Windows)"},
        {"PVSystemTypeConstantsTransformer", 14, "Unknown Source"},
        {"PVSystemTypeConstantsTransformer", "1", "Unknown value to transform"},
        {"PVSystemTypeConstantsTransformer", (std::int64_t{1} << 32) + 3, "Archive and Install"},
        {"PVSystemStateTransformer", 4, "Mount Failed"},
        {"PVSystemStateTransformer", 5, "Unknown"},
        {"PVRemoteSystemStateTransformer", 1, "Mounting Self"},
        {"PVRemoteSystemStateTransformer", 5, "Unknown State"},
        {"PVConnectionFamilyNameTransformer", 0, "Not connected"},
        {"PVConnectionFamilyNameTransformer", 4, "Wi-Fi"},
        {"PVConnectionFamilyNameTransformer", 3, "Unknown connection"},
        {"PVConnectionFamilyNameTransformer", 128, "Direct Wi-Fi"},
        {"PVConnectionFamilyNameTransformer", -1, "Unknown connection"},
        {"PVConnectionFamilyNameTransformer", "4", "Wi-Fi"},
        {"PVConnectionFamilyNameTransformer", "-4", "Unknown connection"},
        {"PVConnectionFamilyNameTransformer", "Wi-Fi", "Not connected"},
        {"PVConnectionFamilyNameTransformer", Value(), "Not connected"},
    };
    for (const auto& [transformer, value, name] : cases) {
        EXPECT_EQ(PVValueTransformer::valueTransformerForName(transformer)->transformedValue(value),
                  name)
            << transformer << " of " << value.description();
    }
}

TEST(SystemTransformers, LinkOptionsChangeOnlyTheirOwnFamilies) {
    using enum PVConnectionMethod;
    // Each option touches one family here: articles change Ethernet to "an Ethernet cable",
    // details add "(QWDL)" to direct Wi-Fi, and plain Wi-Fi stays as it is under both.
    PVConnectionFamilyNameTransformer names({.useArticles = true, .detailed = true});
    EXPECT_EQ(names.name(EthernetGigabit), "an Ethernet cable");
    EXPECT_EQ(names.name(QWDL), "Direct Wi-Fi (QWDL)");
    EXPECT_EQ(names.name(WiFi), "Wi-Fi");
    names.setUseArticles(false);
    names.setDetailed(false);
    EXPECT_FALSE(names.useArticles() || names.detailed());
    EXPECT_EQ(names.name(EthernetGigabit), "Ethernet");
    // With details off, the two direct kinds can no longer be told apart by name.
    EXPECT_EQ(names.name(QWDL), names.name(SWAP));

    // Icons follow other groups than names: QWDL shares the icon of ordinary Wi-Fi, and SWAP has
    // none.
    EXPECT_EQ(PVConnectionFamilyIconTransformer::transformedValue(QWDL),
              PVConnectionFamilyIconTransformer::transformedValue(WiFi));
    EXPECT_EQ(PVConnectionFamilyIconTransformer::transformedValue(SWAP), std::nullopt);
}

TEST(SystemTransformers, OnlyBackupsOlderThanYesterdayShowTheirDate) {
    // Noon, so that neither midnight nor a change of the clocks falls into the test.
    while (Date::now().formatted("%H") != "12")
        Clock::advance(30min);
    // Now lies between 12:00 and 12:59. For 12:30, ten hours back is 02:30 today, fifteen hours
    // back is 21:30 yesterday, and 48 hours back is the day before that.
    const Date now = Date::now();
    // Taken from the backup's date and not from now, since on the first two days of a month these
    // are different months.
    const std::string month = (now + -48h).formatted("%B");

    EXPECT_THAT(PVBackloreDateTransformer::label(now + -10h), HasSubstr("today"));
    EXPECT_THAT(PVBackloreDateTransformer::label(now + -15h),
                AllOf(HasSubstr("yesterday"), Not(HasSubstr(month))));
    EXPECT_THAT(PVBackloreDateTransformer::label(now + -48h),
                AllOf(HasSubstr(month), Not(HasSubstr("yesterday"))));
    // A string is not a date, so there is no label, even if it spells one.
    EXPECT_EQ(PVBackloreDateTransformer().transformedValue("today"), std::nullopt);
}

TEST(SystemTransformers, YesterdayIsOneCalendarDayEvenAfterAShortDay) {
    // Summer time began on 29 March 2026 in Berlin: that day had 23 hours.
    ::setenv("TZ", "Europe/Berlin", 1);
    ::tzset();
    // Fields of std::tm count months from 0 and years from 1900, so 2 and 126 mean March 2026. A
    // tm_isdst of -1 lets mktime work out whether summer time applies, which differs between the
    // days used here.
    const auto at = [](int day, int hour, int minute) {
        std::tm local{.tm_min = minute,
                      .tm_hour = hour,
                      .tm_mday = day,
                      .tm_mon = 2,
                      .tm_year = 126,
                      .tm_isdst = -1};
        return Date{static_cast<double>(std::mktime(&local))};
    };
    // At 00:30 on the 30th, 24 real hours back is 23:30 on the 28th, because the 29th had only 23
    // hours. Taking off 86400 seconds would therefore call 23:45 on the 28th "yesterday"; stepping
    // back one calendar day gives the 29th.
    const Date now = at(30, 0, 30);
    EXPECT_THAT(PVBackloreDateTransformer::label(at(29, 23, 50), now), HasSubstr("yesterday"));
    EXPECT_THAT(PVBackloreDateTransformer::label(at(28, 23, 45), now),
                AllOf(HasSubstr("March"), Not(HasSubstr("yesterday"))));
    ::unsetenv("TZ");
    ::tzset();
}

TEST(SystemTransformers, IconKeepsItsSizeAndMirroringBetweenProcesses) {
    const Icon icon = imageForModelUTI("public.generic-pc", 32).value();
    // Left to right is the icon's own direction, so it comes back unchanged; right to left sets
    // the mirrored flag.
    EXPECT_EQ(pv_copyImageInLocalizedOrientation(icon, LayoutDirection::LeftToRight), icon);

    const Icon mirrored = pv_copyImageInLocalizedOrientation(icon, LayoutDirection::RightToLeft);
    // Name, size and flag must survive the round trip, while data that holds no icon gives an
    // empty result instead of an error.
    EXPECT_EQ(Icon::fromValue(mirrored.toValue()), (Icon{"public.generic-pc", 32, true}));
    EXPECT_EQ(Icon::fromValue(Data{"not an icon"}), std::nullopt);
}

} // namespace
} // namespace portavo::test
