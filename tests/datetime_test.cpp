// Day counts since 1899-12-30, as the records keep dates.
#include <gtest/gtest.h>

#include "engine/datetime.h"

using namespace fw;

// Each case is encoded to a day count and rendered back as ISO text; the fraction is the time of
// day, so 1.5 is noon on the day after the zero date.
TEST(DateTime, CalendarDatesAndDayCounts)
{
    struct Case {
        int y, mo, d, h, mi, s;
        double days;
        const char* iso;
    } cases[] = {
        {1899, 12, 30, 0, 0, 0, 0.0, ""},  // the zero date shows as no date
        {1899, 12, 31, 12, 0, 0, 1.5, "1899-12-31T12:00:00"},
        {1970, 1, 1, 0, 0, 0, 25569.0, "1970-01-01T00:00:00"},
        {2000, 2, 29, 6, 30, 15, 36585.0 + (6 * 3600 + 30 * 60 + 15) / 86400.0, "2000-02-29T06:30:15"},
        {2024, 12, 31, 23, 59, 59, 45657.0 + 86399 / 86400.0, "2024-12-31T23:59:59"},
        {1601, 1, 1, 0, 0, 0, -109205.0, "1601-01-01T00:00:00"},
    };
    for (const auto& c : cases) {
        // Starts at -1, a value no case expects, so a call that reports success without writing
        // the result is caught.
        double d = -1;
        ASSERT_TRUE(encode_date_time(c.y, c.mo, c.d, c.h, c.mi, c.s, d)) << c.iso;
        EXPECT_NEAR(d, c.days, 1e-9) << c.iso;
        // A day count of 0 renders as an empty string, as the first case expects.
        EXPECT_EQ(iso_date_time(d), c.iso);
    }
    // The Unix epoch falls 25569 days after the zero date; the round trip checks that converting
    // seconds to days and back loses nothing.
    EXPECT_EQ(unix_to_days(0), 25569.0);
    EXPECT_EQ(days_to_unix(unix_to_days(1700000000)), 1700000000);
}

TEST(DateTime, DatesThatDoNotExistAreRefused)
{
    double d = 0;
    // 1900 is refused because century years are leap years only when divisible by 400; 2000 passes
    // below.
    for (auto [y, m, day] : {std::tuple{2023, 2, 29}, {2024, 2, 30}, {1900, 2, 29}, {2024, 13, 1}, {2024, 4, 31},
                             {2024, 0, 10}, {2024, 6, 0}})
        EXPECT_FALSE(encode_date_time(y, m, day, 0, 0, 0, d)) << y << "-" << m << "-" << day;
    // Hour 24 is out of range, even with zero minutes and seconds.
    EXPECT_FALSE(encode_date_time(2024, 1, 1, 24, 0, 0, d));
    EXPECT_TRUE(encode_date_time(2000, 2, 29, 0, 0, 0, d));
}
