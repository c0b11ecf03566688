// The FIX session day the suites give their engines holds for hours at any hour of the day,
// as the engine itself judges it; the day they gave before (StartTime=EndTime=00:00:00)
// ended at midnight UTC, in the middle of a case that ran then.
#include "support/fix_session_day.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "FieldConvertors.h"
#include "FieldTypes.h"
#include "SessionSettings.h"
#include "TimeRange.h"

namespace
{

// Whether the engine keeps one session from `first` to `later` under these times.
bool oneSession(const std::string &times, time_t first, time_t later)
{
    std::istringstream in("[DEFAULT]\nConnectionType=acceptor\n" + times +
                          "[SESSION]\nBeginString=FIX.4.2\nSenderCompID=GATEWAY\nTargetCompID=CLIENT\n");
    FIX::SessionSettings settings(in);
    const FIX::Dictionary &defaults = settings.get();
    const FIX::UtcTimeOnly start = FIX::UtcTimeOnlyConvertor::convert(defaults.getString("StartTime"));
    const FIX::UtcTimeOnly end = FIX::UtcTimeOnlyConvertor::convert(defaults.getString("EndTime"));
    return FIX::TimeRange::isInSameRange(start, end, FIX::UtcTimeStamp(first), FIX::UtcTimeStamp(later));
}

// Every quarter of an hour of a day (and a few seconds), a case started then.
const time_t kDay = 1797206400; // 2026-12-14 00:00:00 UTC

TEST(FixSessionDay, TheSuitesSessionDayHoldsForHoursWhateverTheHour)
{
    for (time_t at = kDay + 7; at < kDay + 86400; at += 900)
    {
        const std::string times = qel_test::fix_session_times(at);
        for (time_t later : {at + 1, at + 600, at + 8 * 3600})
            EXPECT_TRUE(oneSession(times, at, later))
                << times << "from " << at - kDay << " s to " << later - at;
    }
}

TEST(FixSessionDay, ADayFromMidnightToMidnightEndsInACaseThatCrossesIt)
{
    const std::string midnight = "StartTime=00:00:00\nEndTime=00:00:00\n";
    EXPECT_TRUE(oneSession(midnight, kDay + 3600, kDay + 7200));
    EXPECT_FALSE(oneSession(midnight, kDay - 5, kDay + 5));
    EXPECT_TRUE(oneSession(qel_test::fix_session_times(kDay - 5), kDay - 5, kDay + 5));
}

} // namespace
