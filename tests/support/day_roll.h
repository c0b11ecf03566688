// The gateway's day's roll within a test or a benchmark. The gateway rolls its logs at the
// host's local midnight, read through its time zone (TZ) as it starts: a gateway started
// under a zone whose midnight is a few seconds away meets its roll then, on the real clock.
// The zone is this process's too while the object lives (its children inherit it, and the
// caller reads the same dates the gateway writes); the zone before is put back after.
#pragma once

#include <sys/time.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

namespace qel_test
{

class midnight_soon
{
  public:
    // Local midnight `seconds` (at most 12 hours) from now.
    explicit midnight_soon(int seconds)
    {
        const char *before = getenv("TZ");
        m_had_zone = before != nullptr;
        if (m_had_zone)
            m_zone_before = before;
        const time_t now = time(nullptr);
        const long of_day = static_cast<long>(now % 86400);
        // Seconds east of UTC that make the local time of day 24 h less `seconds` now.
        long east = ((86400 - seconds - of_day) % 86400 + 86400) % 86400;
        if (east > 43200)
            east -= 86400;
        const long away = east < 0 ? -east : east;
        char zone[32];
        // A POSIX zone counts hours west of UTC: east is written with a minus.
        snprintf(zone, sizeof zone, "QEL%c%02ld:%02ld:%02ld", east >= 0 ? '-' : '+', away / 3600,
                 away % 3600 / 60, away % 60);
        m_zone = zone;
        m_midnight = now + seconds;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~midnight_soon()
    {
        if (m_had_zone)
            setenv("TZ", m_zone_before.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    midnight_soon(const midnight_soon &) = delete;
    midnight_soon &operator=(const midnight_soon &) = delete;

    const std::string &zone() const { return m_zone; }
    // Seconds until the midnight, negative once it has passed.
    double seconds_left() const
    {
        struct timeval now;
        gettimeofday(&now, nullptr);
        return static_cast<double>(m_midnight - now.tv_sec) - now.tv_usec / 1e6;
    }
    // The new day's date, as the gateway's log names carry it (YYYYMMDD).
    std::string new_date() const
    {
        struct tm local;
        localtime_r(&m_midnight, &local);
        char date[16];
        strftime(date, sizeof date, "%Y%m%d", &local);
        return date;
    }

  private:
    std::string m_zone;
    std::string m_zone_before;
    bool m_had_zone = false;
    time_t m_midnight = 0;
};

} // namespace qel_test
