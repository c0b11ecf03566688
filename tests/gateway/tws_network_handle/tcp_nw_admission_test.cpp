// The admission policy for connections that have not signed on, driven in-process on a
// clock of the test's own: offices that failed nothing beside floods of failures, a failing
// user and the addresses that failed lately held back in turn, the contest for a full table
// and the line of newcomers against holders over ten thousand addresses, what a wait for
// failures does to protection and time, what is charged and what is not, the marks' room,
// and the folds over many users.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "gateway/tws_network_handle/tcp_nw_admission.h"

namespace
{
// 10.x.y.z as a host-order number; any 32-bit value serves as an address here.
uint32_t address(uint32_t n)
{
    return 0x0A000000u + n;
}

const uint32_t kStart = 1000000;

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
std::vector<tcp_nw_seating> seat_all(tcp_nw_admission *a, uint32_t now)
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
held_slot arrive(tcp_nw_admission *a, uint32_t from, uint32_t now, bool *refused = nullptr,
                 tcp_nw_seating *decision = nullptr)
{
    uint16_t crowded = TCP_NW_ADMISSION_NO_WAITER;
    const uint16_t me = tcp_nw_admission_come(a, from, now, &crowded);
    held_slot h;
    if (refused != nullptr)
        *refused = false;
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

// What is left now of the budget of the addresses that failed lately, in thousandths.
int32_t failing_left(tcp_nw_admission *a, uint32_t now)
{
    return tcp_nw_budget_now(&a->failing_budget, TCP_NW_ADMISSION_FAILING_BUDGET * 1000,
                             TCP_NW_ADMISSION_FAILING_BUDGET_PER_SECOND, now);
}

// Connects and admits a connection from `from` at `now` on a table with a free slot.
held_slot admitted(tcp_nw_admission *a, uint32_t from, uint32_t now)
{
    const held_slot h = arrive(a, from, now);
    EXPECT_TRUE(h.seated);
    tcp_nw_admission_admitted(a, h.slot, h.serial, now);
    return h;
}

// A sign-on that goes on at once and ends refused by the host.
void failed_sign_on(tcp_nw_admission *a, uint32_t from, uint32_t user, uint32_t now)
{
    const held_slot h = admitted(a, from, now);
    ASSERT_EQ(tcp_nw_admission_first_frame(a, h.slot, h.serial, user, now), TCP_NW_HOLD_NONE);
    tcp_nw_admission_ended(a, h.slot, h.serial, now);
}

bool address_failing(tcp_nw_admission *a, uint32_t from, uint32_t now)
{
    return tcp_nw_marks_address_failing(a->marks, tcp_nw_marks_find(a->marks, TCP_NW_MARK_ADDRESS, from),
                                        now);
}

std::vector<uint16_t> released(tcp_nw_admission *a, uint32_t now)
{
    std::vector<uint16_t> all;
    uint16_t slots[64];
    uint16_t count = 0;
    while ((count = tcp_nw_admission_released(a, now, slots, 64)) > 0)
        all.insert(all.end(), slots, slots + count);
    return all;
}

// Crowds signing on at a start of day, each trader on an address of its own and an office of
// a hundred behind one, beside a thousand addresses whose sign-ons all fail and have spent
// every budget: no sign-on of a party that failed nothing waits, whatever is under way, and
// the flood's own waiting frames go on no faster than their budget.
TEST(TcpNwAdmission, PartiesThatFailedNothingNeverWaitForOthersFailures)
{
    admission_ptr a(tcp_nw_admission_create(250));
    ASSERT_NE(a, nullptr);
    uint32_t now = kStart;
    for (uint32_t i = 0; i < 1000; ++i)
        failed_sign_on(a.get(), address(1 + i), 9000 + i, now);
    // Fifty of the flood wait with their next sign-ons.
    std::vector<held_slot> flood;
    for (uint32_t i = 0; i < 50; ++i)
    {
        flood.push_back(admitted(a.get(), address(1 + i), now));
        EXPECT_EQ(
            tcp_nw_admission_first_frame(a.get(), flood.back().slot, flood.back().serial, 9000 + i, now),
            TCP_NW_HOLD_FAILING);
    }
    // A hundred traders on addresses of their own, and an office of a hundred, all at once;
    // the host is slow, so every sign-on stays under way.
    uint32_t waited = 0;
    for (uint32_t i = 0; i < 200; ++i)
    {
        const uint32_t from = i < 100 ? address(20000 + i) : address(30000);
        const held_slot h = admitted(a.get(), from, now);
        waited += tcp_nw_admission_first_frame(a.get(), h.slot, h.serial, 3001 + i, now) != TCP_NW_HOLD_NONE;
    }
    EXPECT_EQ(waited, 0u);
    // The flood's frames go on only as the budget comes back, each refused again.
    uint32_t went_on = 0, last = 0;
    for (uint32_t ms = 0; ms <= 60000; ms += 10)
    {
        for (uint16_t slot : released(a.get(), now = kStart + ms))
        {
            went_on++;
            last = ms;
            tcp_nw_admission_ended(a.get(), slot, a->slots[slot].serial, now);
        }
    }
    EXPECT_EQ(went_on, 50u);
    EXPECT_GE(last, 49u * 1000 / TCP_NW_ADMISSION_FAILING_BUDGET_PER_SECOND);
}

// A user whose password fails holds back only itself: past its budget its sign-ons wait,
// from its own address and from any other, and go on one a unit as the budget comes back,
// the address served longest ago first, but for the address where it last signed on since;
// other users of its address go on at once, and the office is not held back by the typos of
// ten of its traders.
TEST(TcpNwAdmission, AFailingUserIsHeldBackAndNotItsOffice)
{
    admission_ptr a(tcp_nw_admission_create(64));
    const uint32_t office = address(1), elsewhere = address(2);
    uint32_t now = kStart;
    for (int i = 0; i < TCP_NW_ADMISSION_USER_BUDGET; ++i)
        failed_sign_on(a.get(), office, 4001, now);

    std::vector<held_slot> broken;
    for (int i = 0; i < 3; ++i)
    {
        broken.push_back(admitted(a.get(), office, now));
        EXPECT_EQ(tcp_nw_admission_first_frame(a.get(), broken.back().slot, broken.back().serial, 4001, now),
                  TCP_NW_HOLD_USER);
    }
    const held_slot far = admitted(a.get(), elsewhere, now + 1);
    EXPECT_EQ(tcp_nw_admission_first_frame(a.get(), far.slot, far.serial, 4001, now + 1), TCP_NW_HOLD_USER);
    for (uint32_t user = 2002; user < 2012; ++user)
    {
        const held_slot honest = admitted(a.get(), office, now);
        EXPECT_EQ(tcp_nw_admission_first_frame(a.get(), honest.slot, honest.serial, user, now),
                  TCP_NW_HOLD_NONE);
        tcp_nw_admission_signed_on(a.get(), honest.slot, honest.serial, now);
    }
    // A unit each half second; the office's oldest first, then the other address before the
    // office's next.
    EXPECT_TRUE(released(a.get(), now + 499).empty());
    EXPECT_EQ(released(a.get(), now + 500), std::vector<uint16_t>{broken[0].slot});
    tcp_nw_admission_ended(a.get(), broken[0].slot, broken[0].serial, now + 600);
    EXPECT_TRUE(released(a.get(), now + 999).empty());
    EXPECT_EQ(released(a.get(), now + 1000), std::vector<uint16_t>{far.slot});
    tcp_nw_admission_ended(a.get(), far.slot, far.serial, now + 1000);
    EXPECT_EQ(released(a.get(), now + 1500), std::vector<uint16_t>{broken[1].slot});

    // Its owner signs on from an address of its own once a unit comes; from then on the
    // owner's sign-ons from there go on as soon as no other of the user is under way, though
    // the budget stays spent, until one of them fails.
    const uint32_t owners = address(3);
    const held_slot owner = admitted(a.get(), owners, now + 1500);
    EXPECT_EQ(tcp_nw_admission_first_frame(a.get(), owner.slot, owner.serial, 4001, now + 1500),
              TCP_NW_HOLD_USER);
    uint32_t at = now + 1500;
    bool owner_released = false;
    while (!owner_released && at < now + 5000)
    {
        const std::vector<uint16_t> out = released(a.get(), ++at);
        owner_released = std::find(out.begin(), out.end(), owner.slot) != out.end();
    }
    ASSERT_TRUE(owner_released);
    tcp_nw_admission_signed_on(a.get(), owner.slot, owner.serial, at + 10);
    // While a guess is under way at the host the owner waits for its answer only.
    const held_slot again = admitted(a.get(), owners, at + 20);
    EXPECT_EQ(tcp_nw_admission_first_frame(a.get(), again.slot, again.serial, 4001, at + 20),
              TCP_NW_HOLD_USER);
    tcp_nw_admission_ended(a.get(), broken[1].slot, broken[1].serial, at + 20);
    bool again_released = false;
    for (uint32_t t = at + 20; t < at + 25 && !again_released; ++t)
    {
        for (uint16_t slot : released(a.get(), t))
        {
            again_released = again_released || slot == again.slot;
            if (slot != again.slot) // a guess, answered at once
                tcp_nw_admission_ended(a.get(), slot, a->slots[slot].serial, t);
        }
    }
    EXPECT_TRUE(again_released);
    const held_slot guesser = admitted(a.get(), address(4), at + 20);
    EXPECT_EQ(tcp_nw_admission_first_frame(a.get(), guesser.slot, guesser.serial, 4001, at + 20),
              TCP_NW_HOLD_USER);
    tcp_nw_admission_ended(a.get(), again.slot, again.serial, at + 30);
    const held_slot mistyped = admitted(a.get(), owners, at + 40);
    EXPECT_EQ(tcp_nw_admission_first_frame(a.get(), mistyped.slot, mistyped.serial, 4001, at + 40),
              TCP_NW_HOLD_USER);

    // Ten traders of another office mistype once; the other thirty-five sign on at once
    // beside them, the host answering in 10 ms: none waits longer than the answers take.
    admission_ptr b(tcp_nw_admission_create(64));
    const uint32_t other_office = address(50);
    now = kStart;
    for (uint32_t i = 0; i < 10; ++i)
        failed_sign_on(b.get(), other_office, 5001 + i, now);
    std::map<uint16_t, uint32_t> waiting_since; // slot -> when its frame came
    std::vector<uint32_t> waits;
    std::deque<std::pair<uint32_t, held_slot>> answers; // due tick, connection
    for (uint32_t i = 0; i < 35; ++i)
    {
        const held_slot h = admitted(b.get(), other_office, now);
        if (tcp_nw_admission_first_frame(b.get(), h.slot, h.serial, 6001 + i, now) == TCP_NW_HOLD_NONE)
        {
            waits.push_back(0);
            answers.push_back({now + 10, h});
        }
        else
        {
            waiting_since[h.slot] = now;
        }
    }
    for (uint32_t ms = 1; ms <= 1000 && waits.size() < 35; ++ms)
    {
        now = kStart + ms;
        while (!answers.empty() && answers.front().first <= now)
        {
            tcp_nw_admission_signed_on(b.get(), answers.front().second.slot, answers.front().second.serial,
                                       now);
            answers.pop_front();
        }
        for (uint16_t slot : released(b.get(), now))
        {
            waits.push_back(now - waiting_since[slot]);
            answers.push_back({now + 10, held_slot{slot, b->slots[slot].serial, true}});
        }
    }
    ASSERT_EQ(waits.size(), 35u);
    std::sort(waits.begin(), waits.end());
    EXPECT_LE(waits[31], 100u); // p90
}

// Many failing addresses share their budget in turn: one address with thirty waiting frames
// does not queue another behind them, and over a minute no more go on than the budget gives.
TEST(TcpNwAdmission, AddressesThatFailedLatelyShareTheirBudgetInTurn)
{
    admission_ptr a(tcp_nw_admission_create(64));
    const uint32_t busy = address(1), quiet = address(2);
    uint32_t now = kStart;
    // Both failed lately, with users that did not: the budget of such addresses is spent.
    for (uint32_t i = 0; i < TCP_NW_ADMISSION_FAILING_BUDGET; ++i)
        failed_sign_on(a.get(), i % 2 == 0 ? busy : quiet, 7000 + i, now);
    std::vector<held_slot> busy_frames;
    for (uint32_t i = 0; i < 30; ++i)
    {
        busy_frames.push_back(admitted(a.get(), busy, now));
        EXPECT_EQ(tcp_nw_admission_first_frame(a.get(), busy_frames.back().slot, busy_frames.back().serial,
                                               7100 + i, now),
                  TCP_NW_HOLD_FAILING);
    }
    // Two units have come back and gone on (the busy address first: it waited longest);
    // then the quiet address's frame comes, and goes before the busy address's third.
    std::vector<uint16_t> first = released(a.get(), now + 250);
    ASSERT_EQ(first.size(), 1u);
    tcp_nw_admission_ended(a.get(), first[0], a->slots[first[0]].serial, now + 250);
    const held_slot late = admitted(a.get(), quiet, now + 300);
    EXPECT_EQ(tcp_nw_admission_first_frame(a.get(), late.slot, late.serial, 7200, now + 300),
              TCP_NW_HOLD_FAILING);
    EXPECT_EQ(released(a.get(), now + 500), std::vector<uint16_t>{late.slot});

    // A minute later everything released has been bounded by the budget.
    uint32_t went_on = 2;
    tcp_nw_admission_ended(a.get(), late.slot, late.serial, now + 500);
    for (uint32_t ms = 510; ms <= 60000; ms += 10)
    {
        for (uint16_t slot : released(a.get(), now + ms))
        {
            went_on++;
            tcp_nw_admission_ended(a.get(), slot, a->slots[slot].serial, now + ms);
        }
    }
    EXPECT_LE(went_on, static_cast<uint32_t>(60 * TCP_NW_ADMISSION_FAILING_BUDGET_PER_SECOND + 1));
    EXPECT_GE(went_on, 29u);
}

// What a wait for failures does, and what is charged: a waiting frame protects nothing (its
// slot is taken once its grace is over) and its time to sign on runs; a waiting frame whose
// connection is closed never goes on and charges nothing, nor does a sign-on that succeeded;
// the gateway's own holds (the box's verdict, a sign-on under way) are never taken.
TEST(TcpNwAdmission, AWaitForFailuresIsTheFailingSidesAndNothingElseIsCharged)
{
    admission_ptr a(tcp_nw_admission_create(3));
    uint32_t now = kStart;
    for (int i = 0; i < TCP_NW_ADMISSION_USER_BUDGET; ++i)
        failed_sign_on(a.get(), address(2), 4001, now);
    const held_slot waiting = admitted(a.get(), address(2), now);
    tcp_nw_admission_header(a.get(), waiting.slot, waiting.serial, now);
    EXPECT_EQ(tcp_nw_admission_first_frame(a.get(), waiting.slot, waiting.serial, 4001, now),
              TCP_NW_HOLD_USER);
    const held_slot under_way = admitted(a.get(), address(3), now);
    EXPECT_EQ(tcp_nw_admission_first_frame(a.get(), under_way.slot, under_way.serial, 2001, now),
              TCP_NW_HOLD_NONE);
    const held_slot verdict = arrive(a.get(), address(4), now);
    ASSERT_TRUE(verdict.seated);
    now += 10000;
    const int32_t budget_before = failing_left(a.get(), now);
    EXPECT_EQ(tcp_nw_admission_unsigned_ms(a.get(), waiting.slot, waiting.serial, now), 10000u);
    EXPECT_EQ(tcp_nw_admission_unsigned_ms(a.get(), under_way.slot, under_way.serial, now), 0u);
    // A newcomer takes the waiting frame's slot, and nothing else.
    tcp_nw_seating taken;
    const held_slot newcomer = arrive(a.get(), address(5), now, nullptr, &taken);
    ASSERT_TRUE(newcomer.seated);
    EXPECT_EQ(taken.verdict, TCP_NW_SEAT_TAKEN);
    EXPECT_EQ(taken.victim_serial, waiting.serial);
    EXPECT_EQ(tcp_nw_admission_slot(a.get(), waiting.slot, waiting.serial), nullptr);
    EXPECT_EQ(failing_left(a.get(), now), budget_before); // taken, not charged
    // The rest is the gateway's: a later newcomer waits for the box's verdicts to be over.
    bool refused = true;
    EXPECT_FALSE(arrive(a.get(), address(6), now, &refused).seated);
    EXPECT_FALSE(refused);

    // A waiting frame whose workstation left: never released, never charged.
    admission_ptr b(tcp_nw_admission_create(4));
    now = kStart;
    for (int i = 0; i < TCP_NW_ADMISSION_USER_BUDGET; ++i)
        failed_sign_on(b.get(), address(7), 4001, now);
    const held_slot left = admitted(b.get(), address(7), now);
    EXPECT_EQ(tcp_nw_admission_first_frame(b.get(), left.slot, left.serial, 4001, now), TCP_NW_HOLD_USER);
    tcp_nw_admission_closed(b.get(), left.slot, left.serial, now);
    EXPECT_TRUE(released(b.get(), now + 5000).empty());
    const int32_t left_before = failing_left(b.get(), now + 5000);
    tcp_nw_admission_ended(b.get(), left.slot, left.serial, now + 5000);
    EXPECT_EQ(failing_left(b.get(), now + 5000), left_before);
    // A sign-on that succeeded and closed at once: nothing charged.
    const held_slot quick = admitted(b.get(), address(8), now);
    EXPECT_EQ(tcp_nw_admission_first_frame(b.get(), quick.slot, quick.serial, 2002, now), TCP_NW_HOLD_NONE);
    tcp_nw_admission_signed_on(b.get(), quick.slot, quick.serial, now + 1);
    tcp_nw_admission_ended(b.get(), quick.slot, quick.serial, now + 1);
    EXPECT_FALSE(address_failing(b.get(), address(8), now + 1));
    EXPECT_EQ(b->slots_taken, 0u);
}

// The contest for a full table: a newcomer takes the oldest unprotected slot of the address
// holding the most connections not signed on, only when that is more than its own address
// holds; silent connections of an address where a trader is signed on are taken like
// anyone's, and the signed-on trader keeps its slot.
TEST(TcpNwAdmission, ANewcomerTakesFromTheAddressHoldingTheMost)
{
    admission_ptr a(tcp_nw_admission_create(8));
    uint32_t now = kStart;
    const held_slot trader = admitted(a.get(), address(1), now);
    tcp_nw_admission_first_frame(a.get(), trader.slot, trader.serial, 2001, now);
    tcp_nw_admission_signed_on(a.get(), trader.slot, trader.serial, now);
    std::vector<held_slot> silent;
    for (int i = 0; i < 4; ++i)
        silent.push_back(admitted(a.get(), address(1), now + static_cast<uint32_t>(i)));
    for (int i = 0; i < 3; ++i)
        admitted(a.get(), address(2), now);
    now += TCP_NW_ADMISSION_GRACE_MS + 10;
    tcp_nw_seating d;
    held_slot newcomer = arrive(a.get(), address(3), now, nullptr, &d);
    ASSERT_TRUE(newcomer.seated);
    EXPECT_EQ(d.verdict, TCP_NW_SEAT_TAKEN);
    EXPECT_EQ(d.victim_serial, silent[0].serial);
    EXPECT_EQ(d.victim_held, 4u);
    tcp_nw_admission_admitted(a.get(), newcomer.slot, newcomer.serial, now);
    // Now 3 and 3: the oldest of either; an address holding 3 itself takes nothing.
    bool refused = false;
    arrive(a.get(), address(2), now, &refused);
    EXPECT_TRUE(refused);
    newcomer = arrive(a.get(), address(4), now, nullptr, &d);
    ASSERT_TRUE(newcomer.seated);
    EXPECT_EQ(d.victim_held, 3u);
    EXPECT_NE(tcp_nw_admission_slot(a.get(), trader.slot, trader.serial), nullptr);
}

// A start of day beside holders whose sign-ons wait for their own failures: fifty of them
// from ten addresses on fifty slots. An office of ten from a new address takes their slots
// one after another once their grace is over, though it comes to hold more than any of them,
// and none of its sign-ons waits; a newcomer of a failing address does not take them so.
TEST(TcpNwAdmission, FramesWaitingForTheirOwnFailuresGiveTheirSlotsToAnyNewcomer)
{
    admission_ptr a(tcp_nw_admission_create(50));
    uint32_t now = kStart;
    for (uint32_t k = 0; k < TCP_NW_ADMISSION_FAILING_BUDGET; ++k)
        failed_sign_on(a.get(), address(100 + k % 10), 3000 + k % 10, now);
    std::vector<held_slot> holders;
    for (uint32_t i = 0; i < 50; ++i)
    {
        holders.push_back(admitted(a.get(), address(100 + i % 10), now));
        EXPECT_EQ(tcp_nw_admission_first_frame(a.get(), holders.back().slot, holders.back().serial,
                                               3000 + i % 10, now),
                  TCP_NW_HOLD_FAILING);
    }
    // Inside the holders' grace a newcomer waits for them, and takes the oldest once it is
    // over; then a newcomer of a failing address takes none of them (its own address holds
    // as many), and each of the office's ten takes one.
    bool refused = true;
    EXPECT_FALSE(arrive(a.get(), address(8), now + 100, &refused).seated);
    EXPECT_FALSE(refused);
    now += TCP_NW_ADMISSION_GRACE_MS;
    EXPECT_FALSE(arrive(a.get(), address(101), now, &refused).seated);
    EXPECT_TRUE(refused);
    for (uint32_t i = 0; i < 10; ++i)
    {
        uint16_t crowded = TCP_NW_ADMISSION_NO_WAITER;
        tcp_nw_admission_come(a.get(), address(7), now, &crowded);
    }
    const std::vector<tcp_nw_seating> seated = seat_all(a.get(), now);
    ASSERT_EQ(seated.size(), 10u);
    for (const tcp_nw_seating &d : seated)
    {
        EXPECT_EQ(d.verdict, TCP_NW_SEAT_TAKEN);
        EXPECT_NE(d.victim_hold, TCP_NW_HOLD_NONE);
        tcp_nw_admission_admitted(a.get(), d.slot, d.serial, now);
        EXPECT_EQ(tcp_nw_admission_first_frame(a.get(), d.slot, d.serial, 2001 + d.slot, now),
                  TCP_NW_HOLD_NONE);
    }
}

// Silent holders rotating over ten thousand addresses, each connecting again the moment it
// is refused or loses its slot, far faster than slots grow old: the line never holds more
// than its bound, and a trader from a new address connecting now and then is seated every
// time within the wait, before the holders that came after it; once a user of its address
// is signed on, it waits ahead of the holders and is seated within a grace.
TEST(TcpNwAdmission, ATraderGetsInBesideHoldersRotatingOverTenThousandAddresses)
{
    const uint16_t slots = 50;
    admission_ptr a(tcp_nw_admission_create(slots));
    uint32_t now = kStart;
    uint32_t next_holder = 0;
    const uint32_t trader_address = address(50000);
    std::map<uint16_t, uint32_t> trader_waiters; // waiter -> when it came
    uint32_t seated = 0, tried = 0, first_wait = 0, slowest_later = 0;
    for (uint32_t step = 0; step < 60 * 1000; ++step)
    {
        now = kStart + step;
        // Holders: 150 outside the table at any time, each connecting again at once.
        for (int k = 0; k < 3 && a->waiter_count < 150; ++k)
        {
            uint16_t crowded = TCP_NW_ADMISSION_NO_WAITER;
            tcp_nw_admission_come(a.get(), address(1 + next_holder++ % 10000), now, &crowded);
            if (crowded != TCP_NW_ADMISSION_NO_WAITER)
            {
                ASSERT_EQ(trader_waiters.count(crowded), 0u) << "the trader was crowded out";
            }
        }
        if (step % 3000 == 1500 && step < 57000)
        {
            uint16_t crowded = TCP_NW_ADMISSION_NO_WAITER;
            trader_waiters[tcp_nw_admission_come(a.get(), trader_address, now, &crowded)] = now;
            tried++;
        }
        for (const tcp_nw_seating &d : seat_all(a.get(), now))
        {
            auto mine = trader_waiters.find(d.waiter);
            if (d.verdict == TCP_NW_SEAT_REFUSED)
            {
                EXPECT_EQ(mine, trader_waiters.end()) << "the trader was refused";
                continue;
            }
            tcp_nw_admission_admitted(a.get(), d.slot, d.serial, now);
            if (mine != trader_waiters.end())
            {
                uint32_t &wait = seated++ == 0 ? first_wait : slowest_later;
                wait = std::max(wait, now - mine->second);
                trader_waiters.erase(mine);
                // The trader signs on at once.
                tcp_nw_admission_first_frame(a.get(), d.slot, d.serial, 2001, now);
                tcp_nw_admission_signed_on(a.get(), d.slot, d.serial, now + 5);
            }
        }
        EXPECT_LE(a->waiter_count, a->waiter_capacity);
    }
    EXPECT_EQ(seated, tried);
    EXPECT_GE(tried, 19u);
    EXPECT_LT(first_wait, static_cast<uint32_t>(TCP_NW_ADMISSION_WAIT_MS));
    EXPECT_LE(slowest_later, static_cast<uint32_t>(TCP_NW_ADMISSION_GRACE_MS));
    EXPECT_EQ(a->marks->not_made, 0u);
}

// A full line refuses the oldest newcomer of the address with the most of them, never one of
// an address with fewer, and the newcomer itself on a tie; a newcomer with nothing that may
// come free is refused at once, one that waited for a slot that did not come free is refused
// after its wait.
TEST(TcpNwAdmission, AFullLineRefusesTheAddressWithTheMostWaiting)
{
    admission_ptr a(tcp_nw_admission_create(2));
    uint32_t now = kStart;
    admitted(a.get(), address(1), now);
    admitted(a.get(), address(1), now);
    // Inside their grace the two may come free for newcomers of other addresses.
    const uint16_t capacity = a->waiter_capacity;
    uint16_t first_of_crowd = TCP_NW_ADMISSION_NO_WAITER;
    uint16_t crowded = TCP_NW_ADMISSION_NO_WAITER;
    const uint16_t lone = tcp_nw_admission_come(a.get(), address(2), now, &crowded);
    for (uint16_t i = 1; i < capacity; ++i)
    {
        const uint16_t w = tcp_nw_admission_come(a.get(), address(3), now + i, &crowded);
        if (first_of_crowd == TCP_NW_ADMISSION_NO_WAITER)
            first_of_crowd = w;
        EXPECT_EQ(crowded, TCP_NW_ADMISSION_NO_WAITER);
    }
    EXPECT_TRUE(seat_all(a.get(), now + capacity).empty());
    tcp_nw_admission_come(a.get(), address(4), now + capacity, &crowded);
    EXPECT_EQ(crowded, first_of_crowd);
    tcp_nw_admission_come(a.get(), address(5), now + capacity, &crowded);
    EXPECT_NE(crowded, lone);
    EXPECT_EQ(a->waiter_count, capacity);

    // The slots' own address is refused at once; after the wait, everyone else.
    bool refused = false;
    arrive(a.get(), address(1), now + capacity, &refused);
    EXPECT_TRUE(refused);
    // Once the two grow old the two oldest newcomers take them; the rest are refused.
    std::vector<tcp_nw_seating> late = seat_all(a.get(), now + TCP_NW_ADMISSION_WAIT_MS + capacity + 1);
    ASSERT_EQ(late.size(), static_cast<size_t>(capacity - 1));
    EXPECT_EQ(late[0].waiter, lone);
    EXPECT_EQ(late[0].verdict, TCP_NW_SEAT_TAKEN);
    EXPECT_EQ(late[1].verdict, TCP_NW_SEAT_TAKEN);
    for (size_t i = 2; i < late.size(); ++i)
        EXPECT_EQ(late[i].verdict, TCP_NW_SEAT_REFUSED);
    EXPECT_EQ(a->waiter_count, 0u);

    // A full line of addresses with one newcomer each: a newcomer of yet another address ties
    // with them all and is the one refused, never those that waited longer.
    admission_ptr b(tcp_nw_admission_create(2));
    now = kStart;
    admitted(b.get(), address(1), now);
    admitted(b.get(), address(1), now);
    const uint16_t oldest = tcp_nw_admission_come(b.get(), address(100), now, &crowded);
    for (uint16_t i = 1; i < b->waiter_capacity; ++i)
        tcp_nw_admission_come(b.get(), address(100 + i), now + i, &crowded);
    EXPECT_EQ(tcp_nw_admission_come(b.get(), address(999), now + capacity, &crowded),
              TCP_NW_ADMISSION_NO_WAITER);
    EXPECT_EQ(crowded, TCP_NW_ADMISSION_NO_WAITER);
    EXPECT_EQ(b->waiter_count, b->waiter_capacity);
    EXPECT_EQ(b->waiters[oldest].address, address(100));
}

// The marks' room: a mark that counts connections is always made, taking the room of the
// mark whose failures are oldest, which is counted as forgotten; failures over ten thousand
// addresses fill the table without ever costing a count.
TEST(TcpNwMarks, ACountedMarkIsAlwaysMadeAndTheOldestFailureMakesRoom)
{
    const tcp_nw_marks_rules rules = {8000, 2, 60000};
    tcp_nw_marks *marks = tcp_nw_marks_create(3, rules);
    ASSERT_NE(marks, nullptr);
    uint32_t now = kStart;
    tcp_nw_mark *old_failure = tcp_nw_marks_make(marks, TCP_NW_MARK_ADDRESS, address(1), now);
    old_failure->failed_tick = now;
    tcp_nw_mark *spent = tcp_nw_marks_make(marks, TCP_NW_MARK_USER, 4001, now + 1);
    tcp_nw_marks_spend(marks, spent, now + 1);
    // The unit a user spent is back half a second on: its mark then carries nothing.
    EXPECT_TRUE(tcp_nw_marks_user_failing(marks, spent, now + 400));
    EXPECT_FALSE(tcp_nw_marks_live(marks, spent, now + 501));
    tcp_nw_mark *counted = tcp_nw_marks_make(marks, TCP_NW_MARK_ADDRESS, address(3), now);
    counted->held = 1;
    tcp_nw_mark *fourth = tcp_nw_marks_make(marks, TCP_NW_MARK_ADDRESS, address(4), now + 2);
    ASSERT_NE(fourth, nullptr);
    fourth->held = 1;
    EXPECT_EQ(tcp_nw_marks_find(marks, TCP_NW_MARK_ADDRESS, address(1)), nullptr);
    EXPECT_NE(tcp_nw_marks_find(marks, TCP_NW_MARK_USER, 4001), nullptr);
    EXPECT_EQ(marks->forgotten, 1u);
    tcp_nw_mark *fifth = tcp_nw_marks_make(marks, TCP_NW_MARK_ADDRESS, address(5), now + 3);
    ASSERT_NE(fifth, nullptr);
    fifth->waiting = 1;
    EXPECT_EQ(marks->forgotten, 2u);
    EXPECT_EQ(tcp_nw_marks_make(marks, TCP_NW_MARK_ADDRESS, address(6), now + 3), nullptr);
    EXPECT_EQ(marks->not_made, 1u);
    tcp_nw_marks_destroy(marks);

    admission_ptr a(tcp_nw_admission_create(50));
    now = kStart;
    for (uint32_t i = 0; i < 10000; ++i)
        failed_sign_on(a.get(), address(1 + i), 10000 + i, now + i);
    EXPECT_GT(a->marks->forgotten, 0u);
    EXPECT_EQ(a->marks->not_made, 0u);
    EXPECT_EQ(a->slots_taken, 0u);
}

// Forty-five users refused together, with room for fewer folds than users: each user's first
// refusal goes out at once, and the count of every folded event is its own user's alone, over
// spells that go on for a minute.
TEST(TcpNwFolds, EveryUserIsNamedAndCountedUnderItsOwnEntryOnly)
{
    tcp_nw_folds *folds = tcp_nw_folds_create(16);
    ASSERT_NE(folds, nullptr);
    std::map<uint32_t, uint64_t> refused, heard;
    std::set<uint32_t> named;
    uint32_t now = kStart;
    tcp_nw_folded due[64];
    for (uint32_t ms = 0; ms < 60000; ms += 10)
    {
        now = kStart + ms;
        const uint32_t user = 3001 + (ms / 10) * 7 % 45;
        refused[user]++;
        if (tcp_nw_folds_admit(folds, 11005, 0, user, now) != TCP_NW_FOLD_COUNTED)
        {
            heard[user]++;
            named.insert(user);
        }
        const uint32_t count = tcp_nw_folds_due(folds, now, false, 0, due, 64);
        for (uint32_t i = 0; i < count; ++i)
            heard[due[i].user_id] += due[i].count;
    }
    const uint32_t count = tcp_nw_folds_due(folds, now, true, 0, due, 64);
    for (uint32_t i = 0; i < count; ++i)
        heard[due[i].user_id] += due[i].count;
    EXPECT_EQ(named.size(), 45u);
    EXPECT_EQ(heard, refused);
    tcp_nw_folds_destroy(folds);
}
} // namespace

// One attempt of `user` from `from`: its sign-on fails when it goes on; a frame held back is
// closed uncharged.
void try_and_fail(tcp_nw_admission *a, uint32_t from, uint32_t user, uint32_t now)
{
    const held_slot h = admitted(a, from, now);
    if (tcp_nw_admission_first_frame(a, h.slot, h.serial, user, now) != TCP_NW_HOLD_NONE)
        tcp_nw_admission_closed(a, h.slot, h.serial, now);
    tcp_nw_admission_ended(a, h.slot, h.serial, now);
}

// Every fixed capacity driven to ten times its size by the party it bounds, then a crowd of a
// hundred traders, each on a new address with no history: none of the crowd waits, each is
// seated and signs on, and no connection goes uncounted for want of room.
TEST(TcpNwAdmission, EachBoundAtTenTimesItsSizeHoldsBackOnlyItsOwnParty)
{
    const uint16_t slots = 64;
    const uint32_t marks = slots * TCP_NW_ADMISSION_MARKS_PER_SLOT + TCP_NW_ADMISSION_MARKS_SPARE;
    struct bound
    {
        const char *name;
        uint32_t tries; // ten times the capacity
        uint32_t step;  // injected time between tries
        uint32_t (*from)(uint32_t);
        uint32_t (*user)(uint32_t);
    };
    const bound bounds[] = {
        {"user budget", 10 * TCP_NW_ADMISSION_USER_BUDGET, 1, [](uint32_t) { return address(1); },
         [](uint32_t) { return 4001u; }},
        {"failing addresses' budget", 10 * TCP_NW_ADMISSION_FAILING_BUDGET, 1,
         [](uint32_t i) { return address(100 + i); }, [](uint32_t i) { return 5000 + i; }},
        {"marks", 10 * marks, 250, [](uint32_t i) { return address(100000 + i); },
         [](uint32_t i) { return 7000000 + i; }},
    };
    for (const bound &b : bounds)
    {
        admission_ptr a(tcp_nw_admission_create(slots));
        uint32_t now = kStart;
        for (uint32_t i = 0; i < b.tries; ++i, now += b.step)
            try_and_fail(a.get(), b.from(i), b.user(i), now);
        for (uint32_t t = 0; t < 100; ++t)
        {
            const held_slot trader = admitted(a.get(), address(900000 + t), now);
            ASSERT_TRUE(trader.seated) << b.name;
            EXPECT_EQ(tcp_nw_admission_first_frame(a.get(), trader.slot, trader.serial, 2001 + t, now),
                      TCP_NW_HOLD_NONE)
                << b.name << ": trader " << t;
            tcp_nw_admission_signed_on(a.get(), trader.slot, trader.serial, now + 1);
            tcp_nw_admission_ended(a.get(), trader.slot, trader.serial, now + 2);
        }
        EXPECT_EQ(a->marks->not_made, 0u) << b.name;
    }

    // The folds of what is said: ten times their entries of other keys never count a new key
    // under another's; it goes out at once or on its own.
    const uint32_t entries = slots * TCP_NW_EVENT_FOLDS_PER_SLOT + TCP_NW_EVENT_FOLDS_SPARE;
    tcp_nw_folds *folds = tcp_nw_folds_create(entries);
    for (uint32_t i = 0; i < 10 * entries; ++i)
        tcp_nw_folds_admit(folds, 11005, address(100 + i), 5000 + i, kStart + i / 100);
    for (uint32_t t = 0; t < 100; ++t)
        EXPECT_NE(tcp_nw_folds_admit(folds, 11005, address(900000 + t), 2001 + t, kStart + 200),
                  TCP_NW_FOLD_COUNTED);
    tcp_nw_folds_destroy(folds);
}
