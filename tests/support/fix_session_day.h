// The FIX session times a test writes into an engine's settings, so that the session's day
// never ends while a case runs, whatever the hour. The engine ends a session whose
// StartTime equals its EndTime at midnight UTC (it then compares dates); a session that
// started an hour ago and ends a second before that hour tomorrow has 23 hours left.
// Both ends of a connection take the same times (they are read once, as the case starts).
#pragma once

#include <cstdio>
#include <ctime>
#include <string>

namespace qel_test
{

// "StartTime=HH:MM:SS\nEndTime=HH:MM:SS\n" (UTC) for a session day around `now`.
inline std::string fix_session_times(time_t now = time(nullptr))
{
    const long day = 86400;
    const long start = ((static_cast<long>(now) - 3600) % day + day) % day;
    const long end = (start + day - 1) % day;
    auto text = [](long seconds)
    {
        char out[16];
        snprintf(out, sizeof out, "%02ld:%02ld:%02ld", seconds / 3600, seconds % 3600 / 60, seconds % 60);
        return std::string(out);
    };
    return "StartTime=" + text(start) + "\nEndTime=" + text(end) + "\n";
}

} // namespace qel_test
