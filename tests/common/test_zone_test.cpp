// The zone every test process takes before main (support/midday_zone.h): its local day
// holds for hours whatever the hour, and it is neither UTC nor near exchange time, so a
// case meets no local midnight and code that mixes the zones up still fails.
#include "support/midday_zone.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

namespace
{

// Hours east of UTC of a zone "QEL-03" (east) or "QEL+07" (west).
int hours_east(const std::string &zone)
{
    const int hours = std::stoi(zone.substr(4));
    return zone[3] == '-' ? hours : -hours;
}

TEST(TestZone, EveryHourOfTheDayGetsAZoneWhereItIsDaytime)
{
    const time_t day = 1797206400; // 2026-12-14 00:00:00 UTC
    for (time_t at = day; at < day + 86400; at += 600)
    {
        const std::string zone = qel_test::midday_zone(at);
        ASSERT_EQ(zone.size(), 6u) << zone;
        const int east = hours_east(zone);
        const long local = ((at - day) + east * 3600L + 86400L) % 86400L;
        EXPECT_GE(local, 9 * 3600L) << zone << " at " << (at - day) << " s";
        EXPECT_LT(local, 15 * 3600L) << zone << " at " << (at - day) << " s";
        EXPECT_FALSE(east >= -1 && east <= 1) << zone << ": UTC or next to it";
        EXPECT_FALSE(east >= 4 && east <= 7) << zone << ": next to exchange time";
    }
}

TEST(TestZone, ATestProcessRunsInItsDaytimeZone)
{
    const char *zone = getenv("TZ");
    ASSERT_NE(zone, nullptr);
    ASSERT_EQ(std::string(zone).compare(0, 3, "QEL"), 0) << zone;
    const time_t now = time(nullptr);
    struct tm local;
    ASSERT_NE(localtime_r(&now, &local), nullptr);
    // Taken as the process started, moments ago.
    EXPECT_GE(local.tm_hour, 9) << zone;
    EXPECT_LT(local.tm_hour, 15) << zone;
}

} // namespace
