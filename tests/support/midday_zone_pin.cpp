// Linked into every test executable (not into the support library, which a test may not
// pull in): before main, the process takes a zone whose local midnight is hours away
// (support/midday_zone.h), and every program it starts inherits it. A process that already
// has such a zone (a death test's child, started again by the test) keeps it.
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "support/midday_zone.h"

namespace
{

struct midday_zone_pin
{
    midday_zone_pin()
    {
        const char *zone = getenv("TZ");
        if (zone == nullptr || strncmp(zone, "QEL", 3) != 0 || strlen(zone) != 6)
            setenv("TZ", qel_test::midday_zone(time(nullptr)).c_str(), 1);
        tzset();
    }
};

const midday_zone_pin pin;

} // namespace
