// stop_drain: the quiet phase of an ordered stop. From the moment the gateway is asked to
// stop (ea_global's stopping flag) its edges take nothing new from the members: fromApp
// answers every FIX application message with a reject, the user session layer answers a
// workstation's order with the exchange's refusal, and no workstation is invited to send
// more. What is already inside goes on: requests to the host, answers to the members. So
// that nothing is freed unanswered when the threads end, main raises the shutdown flag only
// once the roads have stayed empty for a quiet span (time for the host to answer the last
// request it was sent), or when the phase's bound has passed, whatever is still inside.
//
// The shared queues main looks at itself; the stages that keep records from one pass to
// the next say here, after each pass, how many they hold. Header only and C++14 for those
// stages (the processing layer among them); the phase's rule is stop_drain.cpp's.
#pragma once

#include <atomic>
#include <cstdint>

enum
{
    STOP_DRAIN_LOOK_MS = 10,        // between two looks of main
    STOP_DRAIN_QUIET_SPAN_MS = 200, // empty roads this long end the phase
    STOP_DRAIN_BOUND_MS = 2000,     // the phase ends by then in any case
};

// The stages that hold records across their passes.
enum stop_drain_holder : uint32_t
{
    STOP_DRAIN_PACKETS = 0,            // request processing: records packed, their packet not gone
    STOP_DRAIN_HOST_FRAMES = 1,        // host network: frames not yet written to the host
    STOP_DRAIN_WORKSTATION_OUTPUT = 2, // workstation network: records not yet written to a workstation
    STOP_DRAIN_HOLDER_COUNT = 3,
};

struct stop_drain_holds
{
    std::atomic<uint32_t> held[STOP_DRAIN_HOLDER_COUNT];
};

// A stage's count after its pass; nothing happens without holds (a stage run alone).
inline void stop_drain_hold(stop_drain_holds *holds, stop_drain_holder holder, uint32_t count)
{
    if (holds != nullptr)
        holds->held[holder].store(count, std::memory_order_relaxed);
}

inline uint32_t stop_drain_held(const stop_drain_holds *holds)
{
    uint32_t total = 0;
    for (uint32_t i = 0; i < STOP_DRAIN_HOLDER_COUNT; ++i)
        total += holds->held[i].load(std::memory_order_relaxed);
    return total;
}

// The phase as main sees it, on the tick clock.
struct stop_drain
{
    uint32_t started;     // tick of the first look
    uint32_t quiet_since; // tick of the first empty look of the current quiet spell
    bool quiet;           // the last look found the roads empty
    uint32_t quiet_span_ms;
    uint32_t bound_ms;
};

enum stop_drain_verdict
{
    STOP_DRAIN_GOING = 0,
    STOP_DRAIN_DRAINED = 1, // the roads stayed empty for the quiet span
    STOP_DRAIN_BOUND = 2,   // the bound passed with records still inside, or not quiet for long enough
};

void stop_drain_begin(stop_drain *drain, uint32_t now, uint32_t quiet_span_ms, uint32_t bound_ms);
// One look at `now`: `inside` records in the queues and held by the stages.
stop_drain_verdict stop_drain_look(stop_drain *drain, uint32_t now, uint32_t inside);
