// The zone a test process runs in, and every program it starts with it: one whose local time
// is between 09:00 and 15:00 as the process starts, so that no local midnight falls while a
// case runs, whatever the hour. The gateway, the FIX engine's logs, the console event log
// and the tools change their day at local midnight; a case that is not about that roll
// never meets it (a case about the roll brings its midnight near with midnight_soon).
//
// The zone is a fixed offset of whole hours, never UTC nor within an hour of exchange time
// (UTC+05:30), and has no daylight saving: code that takes the host's zone for exchange
// time or for UTC still fails here instead of passing by coincidence.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

namespace qel_test
{

// The POSIX zone ("QEL-03", three hours east of UTC) for a process started at `now`.
inline std::string midday_zone(time_t now)
{
    const int utc_hour = static_cast<int>((now % 86400 + 86400) % 86400 / 3600);
    for (int local_hour : {12, 11, 13, 10, 14, 9})
    {
        int east = local_hour - utc_hour;
        if (east < -12)
            east += 24;
        if (east > 14)
            east -= 24;
        // Hours east: not 0 (UTC) and not 4 to 7 (around exchange time, 5.5).
        if ((east >= -1 && east <= 1) || (east >= 4 && east <= 7))
            continue;
        char zone[16];
        // A POSIX zone counts hours west of UTC: east is written with a minus.
        snprintf(zone, sizeof zone, "QEL%c%02d", east >= 0 ? '-' : '+', east >= 0 ? east : -east);
        return zone;
    }
    return "QEL+07";
}

// Puts this process, and the programs it starts from now on, back in a zone of midday_zone:
// for a test that pinned another zone for its own figures (UTC, say) before it starts
// programs that live by the wall clock.
inline void take_midday_zone()
{
    setenv("TZ", midday_zone(time(nullptr)).c_str(), 1);
    tzset();
}

} // namespace qel_test
