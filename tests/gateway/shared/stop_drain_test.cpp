// The rule of a stop's quiet phase: it ends once the roads have stayed empty for the quiet
// span, any record seen inside starting the span anew, and at its bound whatever is inside;
// on the tick clock, across its wrap too.
#include <gtest/gtest.h>

#include <vector>

#include "gateway/shared/stop_drain.h"

namespace
{
struct look
{
    uint32_t at_ms; // since the phase began
    uint32_t inside;
    stop_drain_verdict verdict;
};

struct drain_case
{
    const char *what;
    uint32_t start;
    std::vector<look> looks;
};

const drain_case kCases[] = {
    {"empty from the first look: drained after the span",
     1000,
     {{0, 0, STOP_DRAIN_GOING},
      {100, 0, STOP_DRAIN_GOING},
      {199, 0, STOP_DRAIN_GOING},
      {200, 0, STOP_DRAIN_DRAINED}}},
    {"a record seen starts the span anew",
     1000,
     {{0, 0, STOP_DRAIN_GOING},
      {150, 2, STOP_DRAIN_GOING},
      {300, 0, STOP_DRAIN_GOING},
      {450, 0, STOP_DRAIN_GOING},
      {499, 0, STOP_DRAIN_GOING},
      {500, 0, STOP_DRAIN_DRAINED}}},
    {"a stage's hold counts as a record inside",
     1000,
     {{0, 1, STOP_DRAIN_GOING},
      {300, 1, STOP_DRAIN_GOING},
      {310, 0, STOP_DRAIN_GOING},
      {510, 0, STOP_DRAIN_DRAINED}}},
    {"never empty: ended at the bound",
     1000,
     {{0, 1, STOP_DRAIN_GOING},
      {1000, 3, STOP_DRAIN_GOING},
      {1999, 1, STOP_DRAIN_GOING},
      {2000, 1, STOP_DRAIN_BOUND}}},
    {"empty just before the bound, for less than the span: ended at the bound",
     1000,
     {{0, 1, STOP_DRAIN_GOING}, {1900, 0, STOP_DRAIN_GOING}, {2000, 0, STOP_DRAIN_BOUND}}},
    {"the span passed at the bound: drained",
     1000,
     {{0, 1, STOP_DRAIN_GOING}, {1800, 0, STOP_DRAIN_GOING}, {2000, 0, STOP_DRAIN_DRAINED}}},
    {"across the tick's wrap",
     0xFFFFFF00u,
     {{0, 1, STOP_DRAIN_GOING},
      {200, 0, STOP_DRAIN_GOING},
      {399, 0, STOP_DRAIN_GOING},
      {400, 0, STOP_DRAIN_DRAINED}}},
};
} // namespace

TEST(StopDrain, EndsAfterAQuietSpanOrAtTheBound)
{
    for (const drain_case &c : kCases)
    {
        SCOPED_TRACE(c.what);
        stop_drain drain;
        stop_drain_begin(&drain, c.start, STOP_DRAIN_QUIET_SPAN_MS, STOP_DRAIN_BOUND_MS);
        for (const look &l : c.looks)
            EXPECT_EQ(stop_drain_look(&drain, c.start + l.at_ms, l.inside), l.verdict) << "at " << l.at_ms;
    }
}

TEST(StopDrain, StagesSayWhatTheyHoldAndTheirCountsAdd)
{
    stop_drain_holds holds{};
    EXPECT_EQ(stop_drain_held(&holds), 0u);
    stop_drain_hold(&holds, STOP_DRAIN_PACKETS, 2);
    stop_drain_hold(&holds, STOP_DRAIN_WORKSTATION_OUTPUT, 5);
    EXPECT_EQ(stop_drain_held(&holds), 7u);
    stop_drain_hold(&holds, STOP_DRAIN_PACKETS, 0);
    EXPECT_EQ(stop_drain_held(&holds), 5u);
    stop_drain_hold(nullptr, STOP_DRAIN_HOST_FRAMES, 3); // a stage run alone says it nowhere
}
