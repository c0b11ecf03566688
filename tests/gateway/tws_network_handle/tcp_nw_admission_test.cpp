// The admission policy for connections that have not signed on, driven in-process on a
// clock of the test's own: an office's typo or broken workstation beside its crowd, an
// address and a user that fail held back by their own budgets, a user's owner beside
// guessers, the gateway's budget against floods, what is charged and what is nobody's, the
// contest for a full table and the line of newcomers against holders over ten thousand
// addresses, the marks' room, and the folds over many users.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <map>
#include <set>
#include <vector>

#include "gateway/tws_network_handle/tcp_nw_admission.h"
#include "gateway/tws_network_handle/tcp_nw_folds.h"
#include "support/admission_driver.h"

namespace
{
using qel_test::admission_ptr;
using qel_test::admitted;
using qel_test::arrive;
using qel_test::failed_sign_on;
using qel_test::gateway_left;
using qel_test::held_slot;
using qel_test::party_left;
using qel_test::released;
using qel_test::seat_all;
using qel_test::signed_on;

uint32_t address(uint32_t n)
{
    return qel_test::admission_address(n);
}

const uint32_t kStart = 1000000;
const int32_t kUnit = 1000;

// Sign-ons of `count` traders (users from `first_user`) from `from` at `now`, none answered:
// how many of their first frames waited.
uint32_t crowd_waits(tcp_nw_admission *a, uint32_t from, uint32_t first_user, uint32_t count, uint32_t now,
                     std::vector<held_slot> *crowd = nullptr)
{
    uint32_t waited = 0;
    for (uint32_t i = 0; i < count; ++i)
    {
        const held_slot h = admitted(a, from, now);
        waited += tcp_nw_admission_first_frame(a, h.slot, h.serial, first_user + i, now) != TCP_NW_HOLD_NONE;
        if (crowd != nullptr)
            crowd->push_back(h);
    }
    return waited;
}

// An office of a hundred behind one address signs on to a slow host after one of its
// traders mistyped, or beside one of its workstations retrying a stale password: none of
// the hundred waits, and the broken workstation's failures are its user's, charged to the
// office once.
TEST(TcpNwAdmission, AnOfficeIsNotHeldBackForATypoNorForABrokenWorkstation)
{
    const uint32_t office = address(1);
    admission_ptr a(tcp_nw_admission_create(250));
    uint32_t now = kStart;
    failed_sign_on(a.get(), office, 9001, now);
    EXPECT_EQ(crowd_waits(a.get(), office, 3001, 100, now + 1), 0u);

    admission_ptr b(tcp_nw_admission_create(250));
    now = kStart;
    uint32_t tries = 0, went_on = 0;
    for (; tries < 40; ++tries, now += 100)
    {
        for (uint16_t slot : released(b.get(), now))
        {
            went_on++;
            tcp_nw_admission_ended(b.get(), slot, b->slots[slot].serial, TCP_NW_END_FAILED, now);
        }
        const held_slot broken = admitted(b.get(), office, now);
        if (tcp_nw_admission_first_frame(b.get(), broken.slot, broken.serial, 9002, now) == TCP_NW_HOLD_NONE)
        {
            went_on++;
            tcp_nw_admission_ended(b.get(), broken.slot, broken.serial, TCP_NW_END_FAILED, now);
        }
    }
    // Past its user's budget the workstation goes on at its refill, and the office's own
    // budget lost a unit once.
    EXPECT_LE(went_on, static_cast<uint32_t>(TCP_NW_ADMISSION_PARTY_BUDGET + 4 * 2 + 1));
    EXPECT_GE(party_left(b.get(), TCP_NW_MARK_ADDRESS, office, now),
              (TCP_NW_ADMISSION_PARTY_BUDGET - 1) * kUnit);
    EXPECT_EQ(crowd_waits(b.get(), office, 3001, 100, now), 0u);
}

// An address whose sign-ons fail for user after user is failing: past its budget its first
// frames wait (its own doing) and go on one a unit, each holding it until its answer; a
// success gives a unit back, so an office whose traders mistyped one after another signs
// the others on once a unit comes back. Its other users and other addresses do not wait.
TEST(TcpNwAdmission, AnAddressFailingUserAfterUserIsHeldBackByItsOwnBudget)
{
    admission_ptr a(tcp_nw_admission_create(64));
    const uint32_t guesser = address(1);
    uint32_t now = kStart;
    for (uint32_t i = 0; i < TCP_NW_ADMISSION_PARTY_BUDGET; ++i)
        failed_sign_on(a.get(), guesser, 5000 + i, now);
    std::vector<held_slot> held;
    for (uint32_t i = 0; i < 4; ++i)
    {
        held.push_back(admitted(a.get(), guesser, now));
        EXPECT_EQ(tcp_nw_admission_first_frame(a.get(), held.back().slot, held.back().serial, 5100 + i, now),
                  TCP_NW_HOLD_ADDRESS);
    }
    EXPECT_EQ(crowd_waits(a.get(), address(2), 2001, 10, now), 0u);
    // A unit each half second; one goes on and holds it while the host is slow.
    EXPECT_TRUE(released(a.get(), now + 499).empty());
    EXPECT_EQ(released(a.get(), now + 500), std::vector<uint16_t>{held[0].slot});
    EXPECT_TRUE(released(a.get(), now + 999).empty());
    // Its success gives its unit back and one more: two go on at once.
    tcp_nw_admission_signed_on(a.get(), held[0].slot, held[0].serial, now + 999);
    EXPECT_EQ(released(a.get(), now + 999).size(), 2u);
    EXPECT_GE(tcp_nw_admission_unsigned_ms(a.get(), held[3].slot, held[3].serial, now + 999), 999u);
}

// A user whose password fails holds back only itself: past its budget its sign-ons wait, from
// any address, oldest first; the address where it last signed on (its owner) is spared, its
// sign-on waiting only while another of the user is under way, ahead of the guesses and
// kept for it, also once the budget came back full and a minute went by; a failure from the
// owner's address ends that.
TEST(TcpNwAdmission, AFailingUserIsHeldBackAndItsOwnerKeepsItsStanding)
{
    admission_ptr a(tcp_nw_admission_create(64));
    const uint32_t desk = address(1);
    uint32_t now = kStart;
    const held_slot first = signed_on(a.get(), desk, 4001, now);
    tcp_nw_admission_ended(a.get(), first.slot, first.serial, TCP_NW_END_NOBODY, now + 10);
    now += 120000; // a quiet two minutes: the budget is full, the owner stays
    for (uint32_t i = 0; i < TCP_NW_ADMISSION_PARTY_BUDGET; ++i)
        failed_sign_on(a.get(), address(100 + i), 4001, now);
    std::vector<held_slot> guesses;
    for (uint32_t i = 0; i < 3; ++i)
    {
        guesses.push_back(admitted(a.get(), address(200 + i), now));
        EXPECT_EQ(tcp_nw_admission_first_frame(a.get(), guesses[i].slot, guesses[i].serial, 4001, now),
                  TCP_NW_HOLD_USER);
    }
    EXPECT_EQ(crowd_waits(a.get(), address(200), 2001, 5, now), 0u); // other users of a guesser's address
    // The owner goes on at once and signs on.
    const held_slot owner = admitted(a.get(), desk, now);
    EXPECT_EQ(tcp_nw_admission_first_frame(a.get(), owner.slot, owner.serial, 4001, now), TCP_NW_HOLD_NONE);
    tcp_nw_admission_signed_on(a.get(), owner.slot, owner.serial, now + 10);
    // The guesses go on one a unit, oldest first; while one is under way the owner's next
    // sign-on waits for it alone, kept and its time stopped, the other guesses behind it, and
    // goes first once it is answered.
    EXPECT_TRUE(released(a.get(), now + 499).empty());
    EXPECT_EQ(released(a.get(), now + 500), std::vector<uint16_t>{guesses[0].slot});
    const held_slot again = admitted(a.get(), desk, now + 600);
    EXPECT_EQ(tcp_nw_admission_first_frame(a.get(), again.slot, again.serial, 4001, now + 600),
              TCP_NW_HOLD_OWNER);
    EXPECT_EQ(tcp_nw_admission_unsigned_ms(a.get(), again.slot, again.serial, now + 9000), 0u);
    EXPECT_TRUE(released(a.get(), now + 9000).empty());
    tcp_nw_admission_ended(a.get(), guesses[0].slot, guesses[0].serial, TCP_NW_END_FAILED, now + 9000);
    const std::vector<uint16_t> after = released(a.get(), now + 9000);
    ASSERT_FALSE(after.empty());
    EXPECT_EQ(after[0], again.slot);
    // A failure from the owner's address: it is spared no more.
    tcp_nw_admission_ended(a.get(), again.slot, again.serial, TCP_NW_END_FAILED, now + 9010);
    EXPECT_EQ(tcp_nw_marks_find(a->marks, TCP_NW_MARK_USER, 4001)->owner, 0u);
}

// What is charged: a refusal or a workstation that leaves before the answer is its party's
// failure; an end the gateway or the host caused charges nothing and gives back what a
// released sign-on held, however many end so; a waiting frame whose connection is closed,
// and a sign-on that succeeded, charge nothing either.
TEST(TcpNwAdmission, OnlyTheFailingPartyIsChargedAndEndsOfTheGatewayOrHostAreNobodys)
{
    admission_ptr a(tcp_nw_admission_create(250));
    uint32_t now = kStart;
    std::vector<held_slot> crowd;
    for (uint32_t i = 0; i < 200; ++i)
    {
        crowd.push_back(admitted(a.get(), address(1 + i % 100), now));
        ASSERT_EQ(tcp_nw_admission_first_frame(a.get(), crowd[i].slot, crowd[i].serial, 2001 + i, now),
                  TCP_NW_HOLD_NONE);
    }
    // The host link is lost while every sign-on is under way.
    for (const held_slot &h : crowd)
        tcp_nw_admission_ended(a.get(), h.slot, h.serial, TCP_NW_END_NOBODY, now + 3000);
    EXPECT_EQ(gateway_left(a.get(), now + 3000), TCP_NW_ADMISSION_GATEWAY_BUDGET * kUnit);
    for (uint32_t i = 0; i < 200; ++i)
    {
        EXPECT_EQ(party_left(a.get(), TCP_NW_MARK_USER, 2001 + i, now + 3000),
                  TCP_NW_ADMISSION_PARTY_BUDGET * kUnit);
        EXPECT_EQ(party_left(a.get(), TCP_NW_MARK_ADDRESS, address(1 + i % 100), now + 3000),
                  TCP_NW_ADMISSION_PARTY_BUDGET * kUnit);
    }
    EXPECT_EQ(crowd_waits(a.get(), address(1), 3001, 200, now + 3000), 0u);

    // A flood spends the gateway's budget: the first frames of addresses without a success go
    // on one a unit, each taking it; a lost host link gives it back and charges nothing.
    admission_ptr b(tcp_nw_admission_create(8));
    now = kStart;
    for (uint32_t i = 0; i < TCP_NW_ADMISSION_GATEWAY_BUDGET; ++i)
        failed_sign_on(b.get(), address(1000 + i), 7000 + i, now);
    const uint32_t unit_ms = (1000 + TCP_NW_ADMISSION_GATEWAY_BUDGET_PER_SECOND - 1) /
                             TCP_NW_ADMISSION_GATEWAY_BUDGET_PER_SECOND; // a unit comes back
    const held_slot late = admitted(b.get(), address(5), now);
    EXPECT_EQ(tcp_nw_admission_first_frame(b.get(), late.slot, late.serial, 2001, now), TCP_NW_HOLD_GATEWAY);
    const held_slot left = admitted(b.get(), address(6), now + unit_ms / 2);
    EXPECT_EQ(tcp_nw_admission_first_frame(b.get(), left.slot, left.serial, 2002, now + unit_ms / 2),
              TCP_NW_HOLD_GATEWAY);
    EXPECT_TRUE(released(b.get(), now + unit_ms - 1).empty());
    EXPECT_EQ(released(b.get(), now + unit_ms), std::vector<uint16_t>{late.slot}); // its unit, oldest first
    const int32_t lent = gateway_left(b.get(), now + 2 * unit_ms - 1);
    tcp_nw_admission_ended(b.get(), late.slot, late.serial, TCP_NW_END_NOBODY, now + 2 * unit_ms - 1);
    EXPECT_EQ(gateway_left(b.get(), now + 2 * unit_ms - 1), lent + kUnit);
    // A waiting frame whose workstation left, and a sign-on that succeeded and closed at once.
    tcp_nw_admission_closed(b.get(), left.slot, left.serial, now + 2 * unit_ms - 1);
    EXPECT_TRUE(released(b.get(), now + 5000).empty());
    tcp_nw_admission_ended(b.get(), left.slot, left.serial, TCP_NW_END_FAILED, now + 5000);
    const held_slot quick = signed_on(b.get(), address(7), 2003, now + 5000);
    tcp_nw_admission_ended(b.get(), quick.slot, quick.serial, TCP_NW_END_FAILED, now + 5001);
    EXPECT_EQ(party_left(b.get(), TCP_NW_MARK_USER, 2002, now + 5001), TCP_NW_ADMISSION_PARTY_BUDGET * kUnit);
    EXPECT_EQ(party_left(b.get(), TCP_NW_MARK_USER, 2003, now + 5001), TCP_NW_ADMISSION_PARTY_BUDGET * kUnit);
    EXPECT_EQ(b->slots_taken, 0u);
}

// A flood of failures spends the gateway's budget: an office with a user signed on, and an
// address whose last sign-on succeeded, never wait beside it; new addresses wait for its
// units, kept and their time stopped, one address after another and ahead of the addresses
// that failed, so an office of thirty waits for one unit and not for thirty; the flood's own
// frames go on no faster than the budget comes back.
TEST(TcpNwAdmission, AFloodHoldsBackOnlyAddressesWithoutASuccessOneAddressAfterAnother)
{
    admission_ptr a(tcp_nw_admission_create(250));
    uint32_t now = kStart;
    const uint32_t office = address(50000), returning = address(50001);
    signed_on(a.get(), office, 3000, now);
    const held_slot back = signed_on(a.get(), returning, 3001, now);
    tcp_nw_admission_ended(a.get(), back.slot, back.serial, TCP_NW_END_NOBODY, now);
    for (uint32_t i = 0; i < TCP_NW_ADMISSION_GATEWAY_BUDGET; ++i)
        failed_sign_on(a.get(), address(1 + i), 9000 + i, now);
    std::vector<held_slot> flood;
    for (uint32_t i = 0; i < 48; ++i)
    {
        flood.push_back(admitted(a.get(), address(1 + i % 16), now));
        EXPECT_EQ(tcp_nw_admission_first_frame(a.get(), flood[i].slot, flood[i].serial, 9500 + i, now),
                  TCP_NW_HOLD_GATEWAY_FAILED);
    }
    EXPECT_EQ(crowd_waits(a.get(), office, 3100, 60, now), 0u);
    EXPECT_EQ(crowd_waits(a.get(), returning, 3200, 10, now), 0u);
    std::vector<held_slot> newcomers;
    crowd_waits(a.get(), address(60000), 3300, 30, now + 10, &newcomers);
    const held_slot lone = admitted(a.get(), address(60001), now + 20);
    EXPECT_EQ(tcp_nw_admission_first_frame(a.get(), lone.slot, lone.serial, 3400, now + 20),
              TCP_NW_HOLD_GATEWAY);
    EXPECT_EQ(tcp_nw_admission_unsigned_ms(a.get(), lone.slot, lone.serial, now + 20000), 0u);
    // The two new addresses' first frames go on with the first two units, ahead of the flood.
    std::vector<uint16_t> first;
    uint32_t t = now + 20;
    while (first.size() < 2 && t < now + 1000)
        for (uint16_t slot : released(a.get(), ++t))
            first.push_back(slot);
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(std::set<uint16_t>(first.begin(), first.end()),
              (std::set<uint16_t>{newcomers[0].slot, lone.slot}));
    // The new office signs on: its other twenty-nine go on at once.
    tcp_nw_admission_signed_on(a.get(), newcomers[0].slot, newcomers[0].serial, t);
    uint32_t office_out = 0, went_on = 0, last = 0;
    for (uint16_t slot : released(a.get(), t))
    {
        if (a->slots[slot].address == address(60000))
        {
            office_out++;
            continue;
        }
        went_on++;
        tcp_nw_admission_ended(a.get(), slot, a->slots[slot].serial, TCP_NW_END_FAILED, t);
    }
    EXPECT_EQ(office_out, 29u);
    // The flood's own frames, each refused again, go on at the budget's pace.
    for (uint32_t ms = t - now; ms <= 60000; ms += 5)
        for (uint16_t slot : released(a.get(), now + ms))
        {
            went_on++;
            last = ms;
            tcp_nw_admission_ended(a.get(), slot, a->slots[slot].serial, TCP_NW_END_FAILED, now + ms);
        }
    EXPECT_EQ(went_on, 48u);
    EXPECT_GE(last,
              (48u - TCP_NW_ADMISSION_GATEWAY_BUDGET) * 1000 / TCP_NW_ADMISSION_GATEWAY_BUDGET_PER_SECOND);
}

// A wait for its own party's failures is the failing side's: its slot is taken once its
// grace is over and its time to sign on runs. What the gateway holds (a socket waiting for
// the box's verdict, a sign-on under way, a frame waiting for others) is never taken.
TEST(TcpNwAdmission, AWaitForOwnFailuresProtectsNothingAndTheGatewaysHoldsAreKept)
{
    admission_ptr a(tcp_nw_admission_create(4));
    uint32_t now = kStart;
    const held_slot under_way = admitted(a.get(), address(9), now);
    EXPECT_EQ(tcp_nw_admission_first_frame(a.get(), under_way.slot, under_way.serial, 2009, now),
              TCP_NW_HOLD_NONE);
    for (int i = 0; i < TCP_NW_ADMISSION_PARTY_BUDGET; ++i)
        failed_sign_on(a.get(), address(2), 4001, now);
    for (uint32_t i = TCP_NW_ADMISSION_PARTY_BUDGET; i < TCP_NW_ADMISSION_GATEWAY_BUDGET; ++i)
        failed_sign_on(a.get(), address(100 + i), 7000 + i, now);
    const held_slot own = admitted(a.get(), address(2), now);
    tcp_nw_admission_header(a.get(), own.slot, own.serial, now);
    EXPECT_EQ(tcp_nw_admission_first_frame(a.get(), own.slot, own.serial, 4001, now), TCP_NW_HOLD_USER);
    const held_slot others = admitted(a.get(), address(3), now);
    EXPECT_EQ(tcp_nw_admission_first_frame(a.get(), others.slot, others.serial, 2002, now),
              TCP_NW_HOLD_GATEWAY);
    const held_slot verdict = arrive(a.get(), address(4), now);
    ASSERT_TRUE(verdict.seated);
    now += 10000;
    EXPECT_EQ(tcp_nw_admission_unsigned_ms(a.get(), own.slot, own.serial, now), 10000u);
    EXPECT_EQ(tcp_nw_admission_unsigned_ms(a.get(), others.slot, others.serial, now), 0u);
    // A newcomer takes the slot of the frame waiting for its own failures, and nothing else.
    tcp_nw_seating taken;
    const held_slot newcomer = arrive(a.get(), address(5), now, nullptr, &taken);
    ASSERT_TRUE(newcomer.seated);
    EXPECT_EQ(taken.verdict, TCP_NW_SEAT_TAKEN);
    EXPECT_EQ(taken.victim_serial, own.serial);
    EXPECT_EQ(taken.victim_user, 4001u);
    EXPECT_EQ(tcp_nw_admission_slot(a.get(), own.slot, own.serial), nullptr);
    bool refused = false;
    EXPECT_FALSE(arrive(a.get(), address(6), now, &refused).seated);
    EXPECT_FALSE(refused); // the box's verdict, then the newcomer's grace, may still free one
    EXPECT_NE(tcp_nw_admission_slot(a.get(), others.slot, others.serial), nullptr);
    EXPECT_NE(tcp_nw_admission_slot(a.get(), under_way.slot, under_way.serial), nullptr);
}

// The contest for a full table: a newcomer takes the oldest unprotected slot of the address
// holding the most connections not signed on, only when that is more than its own address
// holds; silent connections of an address where a trader is signed on are taken like
// anyone's, and the signed-on trader keeps its slot.
TEST(TcpNwAdmission, ANewcomerTakesFromTheAddressHoldingTheMost)
{
    admission_ptr a(tcp_nw_admission_create(8));
    uint32_t now = kStart;
    const held_slot trader = signed_on(a.get(), address(1), 2001, now);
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

// Silent holders rotating over ten thousand addresses, each connecting again the moment it
// is refused or loses its slot, far faster than slots grow old: the line never holds more
// than its bound, and a trader from a new address connecting now and then is seated every
// time within the wait; once a user of its address is signed on, it waits ahead of the
// holders and is seated within a grace.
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
            ASSERT_EQ(trader_waiters.count(crowded), 0u) << "the trader was crowded out";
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

// A full line: a newcomer of an address with a user signed on is never refused while one of
// an address with none waits; of the others the oldest of the address with the most waiting
// leaves, the oldest of the line on a tie (so a newcomer stands the chance of any flood's
// connection), and the newcomer itself only when every waiter is spared and it is not. A
// newcomer with nothing that may come free is refused at once, one whose wait ran out after
// it; a waiter that left the line is simply gone; and each decision of a round sees the
// slots as the ones before it left them.
TEST(TcpNwAdmission, AFullLineSparesThoseWithAUserSignedOnAndRefusesTheOldestOnATie)
{
    admission_ptr a(tcp_nw_admission_create(2));
    uint32_t now = kStart;
    admitted(a.get(), address(1), now);
    const held_slot trader = signed_on(a.get(), address(9), 2009, now);
    // Inside its grace the silent slot may come free for newcomers of other addresses.
    const uint16_t capacity = a->waiter_capacity;
    uint16_t crowded = TCP_NW_ADMISSION_NO_WAITER;
    std::vector<uint16_t> line;
    line.push_back(tcp_nw_admission_come(a.get(), address(2), now, &crowded));
    for (uint16_t i = 1; i < capacity; ++i)
        line.push_back(tcp_nw_admission_come(a.get(), address(100 + i), now + i, &crowded));
    EXPECT_TRUE(seat_all(a.get(), now + capacity).empty());
    // Ties everywhere: the oldest waiter leaves, never the newcomer.
    tcp_nw_admission_come(a.get(), address(3), now + capacity, &crowded);
    EXPECT_EQ(crowded, line[0]);
    // A second of address 3: it now has the most, and its oldest leaves.
    const uint16_t second = tcp_nw_admission_come(a.get(), address(3), now + capacity, &crowded);
    EXPECT_NE(second, TCP_NW_ADMISSION_NO_WAITER);
    EXPECT_EQ(crowded, second); // its room went to the newcomer
    EXPECT_EQ(tcp_nw_marks_find(a->marks, TCP_NW_MARK_ADDRESS, address(3))->waiting, 1u);
    // A trader of the signed-on address comes: one without a user signed on leaves.
    const uint16_t spared = tcp_nw_admission_come(a.get(), address(9), now + capacity, &crowded);
    ASSERT_NE(crowded, TCP_NW_ADMISSION_NO_WAITER);
    EXPECT_EQ(a->waiter_count, capacity);
    // Seated first once the silent slot's grace is over; the others wait while the seated
    // one's verdict may still free it, and are refused once their wait is over.
    const std::vector<tcp_nw_seating> round = seat_all(a.get(), now + TCP_NW_ADMISSION_GRACE_MS + capacity);
    ASSERT_EQ(round.size(), 1u);
    EXPECT_EQ(round[0].waiter, spared);
    EXPECT_EQ(round[0].verdict, TCP_NW_SEAT_TAKEN);
    const std::vector<tcp_nw_seating> late = seat_all(a.get(), now + TCP_NW_ADMISSION_WAIT_MS + capacity);
    EXPECT_EQ(late.size(), static_cast<size_t>(capacity - 1));
    for (const tcp_nw_seating &d : late)
    {
        EXPECT_EQ(d.verdict, TCP_NW_SEAT_REFUSED);
        EXPECT_EQ(d.why, TCP_NW_REFUSAL_WAITED);
    }
    EXPECT_NE(tcp_nw_admission_slot(a.get(), trader.slot, trader.serial), nullptr);

    // Every waiter spared: a newcomer without a user signed on is the one refused.
    admission_ptr b(tcp_nw_admission_create(1));
    now = kStart;
    signed_on(b.get(), address(9), 2009, now);
    for (uint16_t i = 0; i < b->waiter_capacity; ++i)
        tcp_nw_admission_come(b.get(), address(9), now, &crowded);
    EXPECT_EQ(tcp_nw_admission_come(b.get(), address(10), now, &crowded), TCP_NW_ADMISSION_NO_WAITER);
    EXPECT_EQ(crowded, TCP_NW_ADMISSION_NO_WAITER);
    // A waiter that left is gone from the line and from its address's count.
    tcp_nw_admission_leave(b.get(), b->first_waiter);
    EXPECT_EQ(b->waiter_count, b->waiter_capacity - 1);

    // One round, two silent slots of two addresses past their grace and three newcomers of
    // three others: the first two take them, and the third waits, as the slots the first two
    // now hold may come free for it.
    admission_ptr c(tcp_nw_admission_create(2));
    now = kStart;
    admitted(c.get(), address(1), now);
    admitted(c.get(), address(2), now);
    now += TCP_NW_ADMISSION_GRACE_MS;
    for (uint32_t i = 3; i <= 5; ++i)
        tcp_nw_admission_come(c.get(), address(i), now, &crowded);
    const std::vector<tcp_nw_seating> round_of_three = seat_all(c.get(), now);
    ASSERT_EQ(round_of_three.size(), 2u);
    EXPECT_EQ(round_of_three[0].verdict, TCP_NW_SEAT_TAKEN);
    EXPECT_EQ(round_of_three[1].verdict, TCP_NW_SEAT_TAKEN);
    EXPECT_EQ(c->waiter_count, 1u);
}

// One attempt of `user` from `from`: its sign-on fails when it goes on; a frame held back is
// closed uncharged.
void try_and_fail(tcp_nw_admission *a, uint32_t from, uint32_t user, uint32_t now)
{
    const held_slot h = admitted(a, from, now);
    if (tcp_nw_admission_first_frame(a, h.slot, h.serial, user, now) != TCP_NW_HOLD_NONE)
        tcp_nw_admission_closed(a, h.slot, h.serial, now);
    tcp_nw_admission_ended(a, h.slot, h.serial, TCP_NW_END_FAILED, now);
}

// The marks' room: a mark that counts connections is always made, taking the room of the
// mark touched longest ago of those that remember only failures, and only then of those that
// remember a success; failures over ten thousand addresses fill the table without ever
// costing a count or a success.
TEST(TcpNwMarks, ACountedMarkIsAlwaysMadeAndFailuresMakeRoomBeforeSuccesses)
{
    const tcp_nw_marks_rules rules = {{8000, 2}, 60000};
    tcp_nw_marks *marks = tcp_nw_marks_create(3, rules);
    ASSERT_NE(marks, nullptr);
    uint32_t now = kStart;
    tcp_nw_mark *failure = tcp_nw_marks_make(marks, TCP_NW_MARK_ADDRESS, address(1), now);
    failure->failed_tick = now;
    tcp_nw_mark *owner = tcp_nw_marks_make(marks, TCP_NW_MARK_USER, 4001, now - 10);
    owner->owner = address(7);
    tcp_nw_mark *counted = tcp_nw_marks_make(marks, TCP_NW_MARK_ADDRESS, address(3), now);
    counted->held = 1;
    tcp_nw_mark *fourth = tcp_nw_marks_make(marks, TCP_NW_MARK_ADDRESS, address(4), now + 2);
    ASSERT_NE(fourth, nullptr);
    fourth->waiting = 1;
    EXPECT_EQ(tcp_nw_marks_find(marks, TCP_NW_MARK_ADDRESS, address(1)), nullptr);
    EXPECT_NE(tcp_nw_marks_find(marks, TCP_NW_MARK_USER, 4001), nullptr);
    EXPECT_EQ(marks->forgotten, 1u);
    tcp_nw_mark *fifth = tcp_nw_marks_make(marks, TCP_NW_MARK_ADDRESS, address(5), now + 3);
    ASSERT_NE(fifth, nullptr);
    fifth->held = 1;
    EXPECT_EQ(tcp_nw_marks_find(marks, TCP_NW_MARK_USER, 4001), nullptr);
    EXPECT_EQ(marks->forgotten, 2u);
    EXPECT_EQ(tcp_nw_marks_make(marks, TCP_NW_MARK_ADDRESS, address(6), now + 3), nullptr);
    EXPECT_EQ(marks->not_made, 1u);
    tcp_nw_marks_destroy(marks);

    admission_ptr a(tcp_nw_admission_create(50));
    now = kStart;
    for (uint32_t i = 0; i < 100; ++i)
    {
        const held_slot h = signed_on(a.get(), address(500000 + i), 2001 + i, now);
        tcp_nw_admission_ended(a.get(), h.slot, h.serial, TCP_NW_END_NOBODY, now);
    }
    for (uint32_t i = 0; i < 10000; ++i)
        try_and_fail(a.get(), address(1 + i), 10000 + i, now + i);
    EXPECT_EQ(a->marks->not_made, 0u);
    EXPECT_EQ(a->slots_taken, 0u);
    for (uint32_t i = 0; i < 100; ++i)
    {
        const tcp_nw_mark *user = tcp_nw_marks_find(a->marks, TCP_NW_MARK_USER, 2001 + i);
        ASSERT_NE(user, nullptr) << i;
        EXPECT_EQ(user->owner, address(500000 + i));
    }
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

// Every fixed capacity driven to ten times its size by the party it bounds, then a crowd of a
// hundred traders, each on a new address with no history: none of the crowd waits for a
// budget of its own, nor, once the flood stops, for the gateway's; while the gateway's is
// failing, they wait for it alone, one address after another, kept; and no connection goes
// uncounted for want of room.
TEST(TcpNwAdmission, EachBoundAtTenTimesItsSizeHoldsBackOnlyItsOwnParty)
{
    const uint16_t slots = 128;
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
        {"user budget", 10 * TCP_NW_ADMISSION_PARTY_BUDGET, 1, [](uint32_t) { return address(1); },
         [](uint32_t) { return 4001u; }},
        {"address budget", 10 * TCP_NW_ADMISSION_PARTY_BUDGET, 1, [](uint32_t) { return address(2); },
         [](uint32_t i) { return 5000 + i; }},
        {"gateway budget", 10 * TCP_NW_ADMISSION_GATEWAY_BUDGET, 1,
         [](uint32_t i) { return address(100 + i); }, [](uint32_t i) { return 6000 + i; }},
        {"marks", 10 * marks, 250, [](uint32_t i) { return address(100000 + i); },
         [](uint32_t i) { return 7000000 + i; }},
    };
    for (const bound &b : bounds)
    {
        admission_ptr a(tcp_nw_admission_create(slots));
        uint32_t now = kStart;
        for (uint32_t i = 0; i < b.tries; ++i, now += b.step)
            try_and_fail(a.get(), b.from(i), b.user(i), now);
        std::vector<held_slot> crowd;
        for (uint32_t t = 0; t < 100; ++t)
        {
            const held_slot trader = admitted(a.get(), address(900000 + t), now);
            ASSERT_TRUE(trader.seated) << b.name;
            const tcp_nw_hold hold =
                tcp_nw_admission_first_frame(a.get(), trader.slot, trader.serial, 2001 + t, now);
            EXPECT_TRUE(hold == TCP_NW_HOLD_NONE || hold == TCP_NW_HOLD_GATEWAY)
                << b.name << ": trader " << t;
            crowd.push_back(trader);
        }
        // The host answers at once: the first unit serves them all in turn.
        for (uint32_t ms = 0; ms <= 1000; ms += 5)
            for (uint16_t slot : released(a.get(), now + ms))
                tcp_nw_admission_signed_on(a.get(), slot, a->slots[slot].serial, now + ms);
        uint32_t in = 0;
        for (const held_slot &trader : crowd)
        {
            const tcp_nw_slot *p = tcp_nw_admission_slot(a.get(), trader.slot, trader.serial);
            in += p != nullptr && (p->state == TCP_NW_SLOT_UNDER_WAY || p->state == TCP_NW_SLOT_SIGNED_ON);
        }
        EXPECT_EQ(in, 100u) << b.name;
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
} // namespace
