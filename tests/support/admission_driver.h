// Drives the workstation server's admission policy (tcp_nw_admission.h) in-process as the
// server would, on a clock of the test's own: newcomers come and are seated, connections
// are admitted and send their first frame, waiting frames are released, sign-ons end.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "gateway/tws_network_handle/tcp_nw_admission.h"

namespace qel_test
{
// 10.x.y.z as a host-order number; any 32-bit value serves as an address here.
inline uint32_t admission_address(uint32_t n)
{
    return 0x0A000000u + n;
}

struct admission_deleter
{
    void operator()(tcp_nw_admission *a) const { tcp_nw_admission_destroy(a); }
};
typedef std::unique_ptr<tcp_nw_admission, admission_deleter> admission_ptr;

// A connection as the server knows it: its slot and serial.
struct held_slot
{
    uint16_t slot = 0;
    uint32_t serial = 0;
    bool seated = false;
};

// Everything the line decides now, as the server asks it.
inline std::vector<tcp_nw_seating> seat_all(tcp_nw_admission *a, uint32_t now)
{
    std::vector<tcp_nw_seating> all;
    tcp_nw_seating d[64];
    uint16_t count = 0;
    do
    {
        count = tcp_nw_admission_seat(a, now, d, 64);
        all.insert(all.end(), d, d + count);
    } while (count == 64);
    return all;
}

// A newcomer from `from` comes and the line is served at once; what became of it (not
// seated: it waits or was refused, *refused says which).
inline held_slot arrive(tcp_nw_admission *a, uint32_t from, uint32_t now, bool *refused = nullptr,
                        tcp_nw_seating *decision = nullptr)
{
    uint16_t crowded = TCP_NW_ADMISSION_NO_WAITER;
    const uint16_t me = tcp_nw_admission_come(a, from, now, &crowded);
    held_slot h;
    if (refused != nullptr)
        *refused = me == TCP_NW_ADMISSION_NO_WAITER;
    if (me == TCP_NW_ADMISSION_NO_WAITER)
        return h;
    for (const tcp_nw_seating &d : seat_all(a, now))
    {
        if (d.waiter != me)
            continue;
        if (decision != nullptr)
            *decision = d;
        if (d.verdict == TCP_NW_SEAT_REFUSED)
        {
            if (refused != nullptr)
                *refused = true;
            continue;
        }
        h = held_slot{d.slot, d.serial, true};
    }
    return h;
}

// Connects and admits a connection from `from` at `now` on a table with a free slot.
inline held_slot admitted(tcp_nw_admission *a, uint32_t from, uint32_t now)
{
    const held_slot h = arrive(a, from, now);
    EXPECT_TRUE(h.seated);
    tcp_nw_admission_admitted(a, h.slot, h.serial, now);
    return h;
}

// A sign-on of `user` from `from` that goes on at once and ends refused.
inline void failed_sign_on(tcp_nw_admission *a, uint32_t from, uint32_t user, uint32_t now)
{
    const held_slot h = admitted(a, from, now);
    ASSERT_EQ(tcp_nw_admission_first_frame(a, h.slot, h.serial, user, now), TCP_NW_HOLD_NONE);
    tcp_nw_admission_ended(a, h.slot, h.serial, TCP_NW_END_FAILED, now);
}

// A sign-on of `user` from `from` that goes on at once and signs on; the connection stays.
inline held_slot signed_on(tcp_nw_admission *a, uint32_t from, uint32_t user, uint32_t now)
{
    const held_slot h = admitted(a, from, now);
    EXPECT_EQ(tcp_nw_admission_first_frame(a, h.slot, h.serial, user, now), TCP_NW_HOLD_NONE);
    tcp_nw_admission_signed_on(a, h.slot, h.serial, now);
    return h;
}

// The slots whose first frames go on now, every call the server would make.
inline std::vector<uint16_t> released(tcp_nw_admission *a, uint32_t now)
{
    std::vector<uint16_t> all;
    uint16_t slots[64];
    uint16_t count = 0;
    while ((count = tcp_nw_admission_released(a, now, slots, 64)) > 0)
        all.insert(all.end(), slots, slots + count);
    return all;
}

// What is left now of a budget, in thousandths.
inline int32_t budget_left(tcp_nw_budget budget, const tcp_nw_budget_rules &rules, uint32_t now)
{
    return tcp_nw_budget_now(&budget, rules, now);
}

inline int32_t gateway_left(tcp_nw_admission *a, uint32_t now)
{
    return budget_left(a->gateway_budget, a->gateway_rules, now);
}

// What is left now of a user's budget (full when it has no mark).
inline int32_t user_left(tcp_nw_admission *a, uint32_t user, uint32_t now)
{
    const tcp_nw_budget_rules rules = {TCP_NW_ADMISSION_USER_BUDGET * 1000,
                                       TCP_NW_ADMISSION_USER_BUDGET_PER_SECOND};
    const tcp_nw_mark *mark = tcp_nw_marks_find(a->marks, TCP_NW_MARK_USER, user);
    return mark == nullptr ? rules.full : budget_left(mark->budget, rules, now);
}
} // namespace qel_test
