// The rule of the stop's quiet phase (stop_drain.h): a look that finds anything inside
// starts the quiet span anew, so the phase ends only after the last record moved and the
// span passed without another; the bound ends it whatever the looks find.
#include "gateway/shared/stop_drain.h"

#include "common/ea_time.h"

void stop_drain_begin(stop_drain *drain, uint32_t now, uint32_t quiet_span_ms, uint32_t bound_ms)
{
    drain->started = now;
    drain->quiet_since = now;
    drain->quiet = false;
    drain->quiet_span_ms = quiet_span_ms;
    drain->bound_ms = bound_ms;
}

stop_drain_verdict stop_drain_look(stop_drain *drain, uint32_t now, uint32_t inside)
{
    if (inside > 0)
        drain->quiet = false;
    else if (!drain->quiet)
    {
        drain->quiet = true;
        drain->quiet_since = now;
    }
    if (drain->quiet && ea_get_tick_difference(now, drain->quiet_since) >= drain->quiet_span_ms)
        return STOP_DRAIN_DRAINED;
    if (ea_get_tick_difference(now, drain->started) >= drain->bound_ms)
        return STOP_DRAIN_BOUND;
    return STOP_DRAIN_GOING;
}
