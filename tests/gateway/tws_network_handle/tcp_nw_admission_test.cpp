// The admission policy for connections that have not signed on, driven in-process on a
// clock of the test's own: standing earned, kept through its file and lost only by the pair's
// own failures; an office's typos paid by their users alone; strangers sharing the gateway's
// budget in the order they came; a user's own failures and sign-ons one at a time; ends of
// nobody's doing paced; the contest for a full table and the line against holders over ten
// thousand addresses; the marks' room and the folds over many users.
#include <gtest/gtest.h>

#include <algorithm>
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
using qel_test::released;
using qel_test::seat_all;
using qel_test::signed_on;
using qel_test::user_left;

uint32_t address(uint32_t n)
{
    return qel_test::admission_address(n);
}

const uint32_t kStart = 1000000;
const int32_t kUnit = 1000;

struct standing_deleter
{
    void operator()(tcp_nw_standing *s) const { tcp_nw_standing_destroy(s); }
};
typedef std::unique_ptr<tcp_nw_standing, standing_deleter> standing_ptr;

// The gateway restarts: a new policy reads the standing the old one's file kept.
admission_ptr restarted(tcp_nw_admission *before, uint16_t slots)
{
    std::vector<uint8_t> bytes;
    tcp_nw_standing_to_bytes(before->standing, &bytes);
    admission_ptr after(tcp_nw_admission_create(slots));
    EXPECT_TRUE(
        tcp_nw_standing_from_bytes(after->standing, bytes.data(), static_cast<uint32_t>(bytes.size())));
    return after;
}

// A connection from `from` sends a sign-on of `user`: the connection, and what the policy
// said of its first frame.
held_slot sends(tcp_nw_admission *a, uint32_t from, uint32_t user, uint32_t now, tcp_nw_hold *hold)
{
    const held_slot h = admitted(a, from, now);
    *hold = tcp_nw_admission_first_frame(a, h.slot, h.serial, user, now);
    return h;
}

// The sign-on of the slot ends, charged or not.
void ends(tcp_nw_admission *a, uint16_t slot, tcp_nw_end end, uint32_t now)
{
    tcp_nw_admission_ended(a, slot, a->slots[slot].serial, end, now);
}

// Strangers fail from new addresses until the gateway's budget lacks a unit (it holds as many
// as slots, 16 at least: a policy that spends none fails the test instead of looping).
void exhaust_gateway(tcp_nw_admission *a, uint32_t first_user, uint32_t now)
{
    const uint32_t most = std::max<uint32_t>(16, a->slot_count) + 1;
    for (uint32_t i = 0; gateway_left(a, now) >= kUnit; ++i)
    {
        ASSERT_LT(i, most) << "the gateway's budget never ran out";
        failed_sign_on(a, address(200000 + first_user + i), first_user + i, now);
    }
}

// The table of standing: earned by a success, the least recently used forgotten when it is
// full, kept whole through its file (a damaged file is refused whole), and lost only through
// more than three failures of the pair itself within ten minutes.
TEST(TcpNwStanding, EarnedBySuccessKeptThroughItsFileAndLostOnlyByItsOwnFailures)
{
    standing_ptr s(tcp_nw_standing_create(3));
    EXPECT_TRUE(tcp_nw_standing_succeeded(s.get(), 2001, address(1), kStart));
    EXPECT_TRUE(tcp_nw_standing_succeeded(s.get(), 2002, address(1), kStart));
    EXPECT_EQ(tcp_nw_standing_pairs_at(s.get(), address(1)), 2u);
    tcp_nw_standing_succeeded(s.get(), 2003, address(2), kStart);
    EXPECT_FALSE(tcp_nw_standing_succeeded(s.get(), 2001, address(1), kStart)); // used again: the newest
    tcp_nw_standing_succeeded(s.get(), 2004, address(3), kStart);               // full: 2002 goes
    EXPECT_TRUE(tcp_nw_standing_has(s.get(), 2001, address(1)));
    EXPECT_FALSE(tcp_nw_standing_has(s.get(), 2002, address(1)));
    EXPECT_FALSE(tcp_nw_standing_has(s.get(), 2001, address(2)));
    EXPECT_EQ(tcp_nw_standing_pairs_at(s.get(), address(1)), 1u);
    EXPECT_EQ(tcp_nw_standing_pairs_at(s.get(), address(4)), 0u);

    std::vector<uint8_t> bytes;
    tcp_nw_standing_to_bytes(s.get(), &bytes);
    ASSERT_EQ(bytes.size(), 24u + 3 * 16 + 4);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 8), "QELSTAND");
    standing_ptr read(tcp_nw_standing_create(3));
    ASSERT_TRUE(tcp_nw_standing_from_bytes(read.get(), bytes.data(), static_cast<uint32_t>(bytes.size())));
    EXPECT_EQ(read->count, 3u);
    EXPECT_TRUE(tcp_nw_standing_has(read.get(), 2003, address(2)));
    // The order of use came through: 2003 is now the oldest and makes room.
    tcp_nw_standing_succeeded(read.get(), 2005, address(5), kStart);
    EXPECT_FALSE(tcp_nw_standing_has(read.get(), 2003, address(2)));
    EXPECT_TRUE(tcp_nw_standing_has(read.get(), 2001, address(1)));
    // Damaged: any byte changed, cut short, or too long.
    for (size_t at : {size_t(0), size_t(9), size_t(13), size_t(30), bytes.size() - 1})
    {
        std::vector<uint8_t> damaged = bytes;
        damaged[at] ^= 0x20;
        EXPECT_FALSE(
            tcp_nw_standing_from_bytes(read.get(), damaged.data(), static_cast<uint32_t>(damaged.size())))
            << at;
        EXPECT_EQ(read->count, 0u);
    }
    EXPECT_FALSE(
        tcp_nw_standing_from_bytes(read.get(), bytes.data(), static_cast<uint32_t>(bytes.size() - 5)));
    bytes.push_back(0);
    EXPECT_FALSE(tcp_nw_standing_from_bytes(read.get(), bytes.data(), static_cast<uint32_t>(bytes.size())));
    EXPECT_FALSE(tcp_nw_standing_from_bytes(read.get(), bytes.data(), 0));

    // Others' failures never touch a pair; its own three within the window are kept, the fourth
    // ends it; failures further apart are counted afresh.
    for (uint32_t i = 0; i < 100; ++i)
    {
        tcp_nw_standing_failed(s.get(), 2001, address(50 + i), kStart + i);
        tcp_nw_standing_failed(s.get(), 9000 + i, address(1), kStart + i);
    }
    for (uint32_t i = 0; i < 3; ++i)
        EXPECT_FALSE(tcp_nw_standing_failed(s.get(), 2001, address(1), kStart + i * 1000));
    EXPECT_TRUE(tcp_nw_standing_has(s.get(), 2001, address(1)));
    tcp_nw_standing_failed(s.get(), 2001, address(1), kStart + 600000 + 5000); // ten minutes on
    EXPECT_TRUE(tcp_nw_standing_has(s.get(), 2001, address(1)));
    for (uint32_t i = 0; i < 2; ++i)
        tcp_nw_standing_failed(s.get(), 2001, address(1), kStart + 600000 + 6000);
    EXPECT_TRUE(tcp_nw_standing_has(s.get(), 2001, address(1)));
    EXPECT_TRUE(tcp_nw_standing_failed(s.get(), 2001, address(1), kStart + 600000 + 6000)); // the fourth
    EXPECT_FALSE(tcp_nw_standing_has(s.get(), 2001, address(1)));
    EXPECT_EQ(tcp_nw_standing_pairs_at(s.get(), address(5)) + tcp_nw_standing_pairs_at(s.get(), address(3)),
              1u);
}

// After a restart, a user's usual office signs on at once beside guessers of its password over
// a thousand addresses and beside a flood that empties the gateway's budget; after its own
// typo it still does, and the guessers wait for the user's budget and the gateway's.
TEST(TcpNwAdmission, StandingOutlivesARestartAndNeverWaitsForStrangers)
{
    admission_ptr day(tcp_nw_admission_create(64));
    uint32_t now = kStart;
    const held_slot owner = signed_on(day.get(), address(1), 4001, now);
    ends(day.get(), owner.slot, TCP_NW_END_NOBODY, now + 100);
    admission_ptr a = restarted(day.get(), 64);
    now += 3600 * 1000;
    for (uint32_t i = 0; i < 40; ++i, now += 10)
    {
        tcp_nw_hold hold = TCP_NW_HOLD_NONE;
        const held_slot guess = sends(a.get(), address(1000 + i % 1000), 4001, now, &hold);
        if (hold == TCP_NW_HOLD_NONE)
            ends(a.get(), guess.slot, TCP_NW_END_FAILED, now + 1);
        else
        {
            EXPECT_EQ(hold, TCP_NW_HOLD_USER) << i;
            tcp_nw_admission_closed(a.get(), guess.slot, guess.serial, now + 1);
            ends(a.get(), guess.slot, TCP_NW_END_NOBODY, now + 1);
        }
    }
    EXPECT_LT(user_left(a.get(), 4001, now), kUnit);
    exhaust_gateway(a.get(), 50000, now);
    tcp_nw_hold hold = TCP_NW_HOLD_NONE;
    const held_slot typo = sends(a.get(), address(1), 4001, now, &hold);
    EXPECT_EQ(hold, TCP_NW_HOLD_NONE);
    ends(a.get(), typo.slot, TCP_NW_END_FAILED, now + 5);
    const held_slot back = sends(a.get(), address(1), 4001, now + 10, &hold);
    EXPECT_EQ(hold, TCP_NW_HOLD_NONE);
    EXPECT_EQ(a->slots[back.slot].unit, 0u); // nothing of the gateway's budget
    // Standing too signs on one at a time: a second workstation of the user waits for it.
    const held_slot second = sends(a.get(), address(1), 4001, now + 15, &hold);
    EXPECT_EQ(hold, TCP_NW_HOLD_BUSY);
    EXPECT_TRUE(released(a.get(), now + 16).empty());
    EXPECT_FALSE(tcp_nw_admission_signed_on(a.get(), back.slot, back.serial, now + 20)); // had it
    EXPECT_EQ(released(a.get(), now + 20), std::vector<uint16_t>{second.slot});
    // A stranger guessing now waits for the user and the gateway.
    sends(a.get(), address(5000), 4001, now + 30, &hold);
    EXPECT_NE(hold, TCP_NW_HOLD_NONE);
}

// An office of a hundred users behind one address, ten of whom mistype first: each typo is
// its own user's, no other user waits, and the typists' next tries go on too; the crowd, as
// many as the slots, never waits for the gateway's budget.
TEST(TcpNwAdmission, AnOfficeBehindOneAddressPaysOnlyForItsOwnUsers)
{
    admission_ptr a(tcp_nw_admission_create(110));
    uint32_t now = kStart;
    for (uint32_t i = 0; i < 10; ++i)
        failed_sign_on(a.get(), address(1), 3001 + i, now);
    std::vector<held_slot> office;
    for (uint32_t i = 0; i < 100; ++i)
    {
        tcp_nw_hold hold = TCP_NW_HOLD_NONE;
        office.push_back(sends(a.get(), address(1), 3001 + i, now + 1, &hold));
        EXPECT_EQ(hold, TCP_NW_HOLD_NONE) << i;
    }
    EXPECT_EQ(user_left(a.get(), 3001, now + 1), 7 * kUnit + 2 * 1);
    EXPECT_EQ(user_left(a.get(), 3050, now + 1), TCP_NW_ADMISSION_USER_BUDGET * kUnit);
    for (const held_slot &h : office)
        tcp_nw_admission_signed_on(a.get(), h.slot, h.serial, now + 3000);
    EXPECT_EQ(gateway_left(a.get(), now + 3000), 110 * kUnit);
}

// Strangers failing from ever new addresses and users empty the gateway's budget; the frames
// that wait for it then go on in the order they came, the flood's and the crowd's alike, each
// within the frames ahead of it at eight a second; over every second no more failures reach
// the host than the budget holds; and a success gives its unit back.
TEST(TcpNwAdmission, StrangersShareTheGatewaysBudgetInTheOrderTheyCame)
{
    const uint16_t slots = 64;
    admission_ptr a(tcp_nw_admission_create(slots));
    uint32_t now = kStart;
    exhaust_gateway(a.get(), 100000, now);
    struct frame
    {
        held_slot h;
        uint32_t arrival_ms;
        uint32_t ahead;
        bool honest;
    };
    std::vector<frame> waiting;
    std::vector<uint32_t> went_order, failures_at;
    std::map<uint16_t, size_t> by_slot;
    uint32_t next = 0, worst_over = 0;
    // A frame that goes on, at once or from the wait: the host answers it at once.
    auto goes_on = [&](uint16_t slot, uint32_t ms)
    {
        const frame &f = waiting[by_slot[slot]];
        went_order.push_back(f.h.serial);
        const uint32_t bound = (f.ahead + 1) * 1000 / TCP_NW_ADMISSION_GATEWAY_BUDGET_PER_SECOND + 5;
        worst_over = std::max(worst_over, ms - f.arrival_ms > bound ? ms - f.arrival_ms - bound : 0);
        if (f.honest)
            tcp_nw_admission_signed_on(a.get(), slot, f.h.serial, kStart + ms);
        else
        {
            ends(a.get(), slot, TCP_NW_END_FAILED, kStart + ms);
            failures_at.push_back(ms);
        }
    };
    for (uint32_t ms = 0; ms < 20000; ms += 5)
    {
        now = kStart + ms;
        if (ms % 50 == 0 && a->slots_taken < slots)
        {
            const bool honest = ms % 150 == 0;
            tcp_nw_hold hold = TCP_NW_HOLD_NONE;
            const held_slot h =
                sends(a.get(), address(300000 + next), (honest ? 60000 : 70000) + next, now, &hold);
            ++next;
            ASSERT_TRUE(hold == TCP_NW_HOLD_NONE || hold == TCP_NW_HOLD_GATEWAY);
            by_slot[h.slot] = waiting.size();
            waiting.push_back({h, ms, hold == TCP_NW_HOLD_NONE ? 0u : a->gateway_frames - 1u, honest});
            if (hold == TCP_NW_HOLD_NONE)
                goes_on(h.slot, ms);
        }
        for (uint16_t slot : released(a.get(), now))
            goes_on(slot, ms);
    }
    ASSERT_GT(went_order.size(), 50u);
    EXPECT_TRUE(std::is_sorted(went_order.begin(), went_order.end()));
    EXPECT_EQ(worst_over, 0u);
    for (size_t i = 0; i < failures_at.size(); ++i)
    {
        size_t within = 0;
        for (size_t j = i; j < failures_at.size() && failures_at[j] < failures_at[i] + 1000; ++j)
            ++within;
        EXPECT_LE(within, static_cast<size_t>(TCP_NW_ADMISSION_GATEWAY_BUDGET_PER_SECOND + 1)) << i;
    }
}

// A user's failures hold back its own sign-ons without standing, from any address, and no one
// else's: eight of them at once, then two a second; its sign-ons go on one at a time, the next
// once the one under way is answered.
TEST(TcpNwAdmission, AUsersFailuresHoldOnlyItsSignOnsAndThoseGoOnOneAtATime)
{
    admission_ptr a(tcp_nw_admission_create(64));
    uint32_t now = kStart;
    for (uint32_t i = 0; i < 8; ++i)
        failed_sign_on(a.get(), address(10 + i), 4001, now);
    tcp_nw_hold hold = TCP_NW_HOLD_NONE;
    const held_slot again = sends(a.get(), address(99), 4001, now, &hold);
    EXPECT_EQ(hold, TCP_NW_HOLD_USER);
    sends(a.get(), address(99), 4002, now, &hold);
    EXPECT_EQ(hold, TCP_NW_HOLD_NONE);
    // Half a second brings the unit back.
    EXPECT_TRUE(released(a.get(), now + 499).empty());
    EXPECT_EQ(released(a.get(), now + 500), std::vector<uint16_t>{again.slot});
    // A second sign-on of the user waits while that one is under way, and goes on after it.
    const held_slot second = sends(a.get(), address(98), 4001, now + 600, &hold);
    EXPECT_EQ(hold, TCP_NW_HOLD_BUSY);
    EXPECT_EQ(tcp_nw_admission_unsigned_ms(a.get(), second.slot, second.serial, now + 900), 300u);
    tcp_nw_admission_signed_on(a.get(), again.slot, again.serial, now + 1000);
    EXPECT_EQ(released(a.get(), now + 1000), std::vector<uint16_t>{second.slot});
}

// A sign-on ended by the gateway or the host (a full box, say) charges nothing: its unit goes
// back and no budget is spent; but the pair's next sign-on goes on no sooner than a second
// after that one went on, however often such ends repeat, and at once after a long one.
TEST(TcpNwAdmission, AnEndOfNobodysDoingChargesNothingAndPacesThePair)
{
    admission_ptr a(tcp_nw_admission_create(16));
    uint32_t now = kStart;
    tcp_nw_hold hold = TCP_NW_HOLD_NONE;
    held_slot h = sends(a.get(), address(1), 4001, now, &hold);
    ends(a.get(), h.slot, TCP_NW_END_NOBODY, now + 2);
    EXPECT_EQ(gateway_left(a.get(), now + 2), 16 * kUnit);
    EXPECT_EQ(user_left(a.get(), 4001, now + 2), TCP_NW_ADMISSION_USER_BUDGET * kUnit);
    // The same user from another address is not paced.
    sends(a.get(), address(2), 4002, now + 3, &hold);
    EXPECT_EQ(hold, TCP_NW_HOLD_NONE);
    h = sends(a.get(), address(1), 4001, now + 3, &hold);
    EXPECT_EQ(hold, TCP_NW_HOLD_PACED);
    EXPECT_TRUE(released(a.get(), now + 999).empty());
    EXPECT_EQ(released(a.get(), now + 1000), std::vector<uint16_t>{h.slot});
    ends(a.get(), h.slot, TCP_NW_END_NOBODY, now + 1001);
    h = sends(a.get(), address(1), 4001, now + 1002, &hold);
    EXPECT_EQ(hold, TCP_NW_HOLD_PACED);
    EXPECT_TRUE(released(a.get(), now + 1999).empty());
    EXPECT_EQ(released(a.get(), now + 2000), std::vector<uint16_t>{h.slot});
    // An end that came long after its sign-on went on paces nothing.
    ends(a.get(), h.slot, TCP_NW_END_NOBODY, now + 9000);
    h = sends(a.get(), address(1), 4001, now + 9001, &hold);
    EXPECT_EQ(hold, TCP_NW_HOLD_NONE);
    // A success ends the pace.
    tcp_nw_admission_signed_on(a.get(), h.slot, h.serial, now + 9002);
    EXPECT_EQ(tcp_nw_marks_find(a->marks, TCP_NW_MARK_PAIR, tcp_nw_marks_pair_key(4001, address(1)))->pace_ms,
              0u);
}

// A full table: a newcomer takes the idle slot of the address holding the most idle ones, the
// oldest, never a connection inside its grace, with a byte of a frame come within 5 s or a
// sign-on under way, nor one signed on; then the slot of the first frame without standing that
// has waited longest for its own user; a stranger's frame waiting for others is taken only by
// a newcomer in the name of standing: one whose address has fewer connections not signed on
// than users with standing, never one of an address whose standing is all in use.
TEST(TcpNwAdmission, ANewcomerTakesAnIdleSlotOrTheLongestOwnWaitAndStandingTakesOnlyItsShare)
{
    admission_ptr a(tcp_nw_admission_create(6));
    uint32_t now = kStart;
    const held_slot trader = signed_on(a.get(), address(9), 2009, now);
    const held_slot under_way = admitted(a.get(), address(2), now);
    tcp_nw_admission_first_frame(a.get(), under_way.slot, under_way.serial, 2002, now);
    const held_slot on_its_way = admitted(a.get(), address(2), now);
    tcp_nw_admission_bytes(a.get(), on_its_way.slot, on_its_way.serial, now + 400); // one byte
    const held_slot idle_one = admitted(a.get(), address(3), now);
    const held_slot idle_two = admitted(a.get(), address(4), now + 1);
    const held_slot idle_three = admitted(a.get(), address(4), now + 2);
    bool refused = false;
    EXPECT_FALSE(arrive(a.get(), address(5), now + 100, &refused).seated); // all inside their grace
    EXPECT_FALSE(refused);
    std::vector<tcp_nw_seating> round = seat_all(a.get(), now + 600);
    ASSERT_EQ(round.size(), 1u);
    EXPECT_EQ(round[0].verdict, TCP_NW_SEAT_TAKEN);
    EXPECT_EQ(round[0].victim_serial, idle_two.serial);
    EXPECT_EQ(round[0].victim_hold, TCP_NW_HOLD_NONE);
    tcp_nw_seating d = {};
    ASSERT_TRUE(arrive(a.get(), address(6), now + 600, &refused, &d).seated);
    EXPECT_EQ(d.victim_serial, idle_one.serial); // one each left: the oldest
    ASSERT_TRUE(arrive(a.get(), address(7), now + 600, &refused, &d).seated);
    EXPECT_EQ(d.victim_serial, idle_three.serial);
    EXPECT_FALSE(arrive(a.get(), address(8), now + 4399, &refused).seated); // the byte's 5 s
    round = seat_all(a.get(), now + 5400);
    ASSERT_EQ(round.size(), 1u);
    EXPECT_EQ(round[0].victim_serial, on_its_way.serial);
    EXPECT_NE(tcp_nw_admission_slot(a.get(), under_way.slot, under_way.serial), nullptr);
    EXPECT_NE(tcp_nw_admission_slot(a.get(), trader.slot, trader.serial), nullptr);

    // Strangers waiting for the gateway's budget in every other slot. Address 9 has one user
    // with standing, who left: one newcomer from there takes the stranger's frame that has
    // waited longest, and the next from there is a stranger itself.
    admission_ptr b(tcp_nw_admission_create(4));
    now = kStart;
    const held_slot before = signed_on(b.get(), address(9), 2009, now);
    ends(b.get(), before.slot, TCP_NW_END_NOBODY, now);
    signed_on(b.get(), address(8), 2008, now);
    exhaust_gateway(b.get(), 7000, now);
    std::vector<held_slot> strangers;
    for (uint32_t i = 0; i < 3; ++i)
    {
        tcp_nw_hold hold = TCP_NW_HOLD_NONE;
        strangers.push_back(sends(b.get(), address(20 + i), 3001 + i, now + i, &hold));
        EXPECT_EQ(hold, TCP_NW_HOLD_GATEWAY);
    }
    EXPECT_FALSE(arrive(b.get(), address(30), now + 1000, &refused).seated);
    EXPECT_FALSE(arrive(b.get(), address(8), now + 1000, &refused).seated); // its standing is in use
    const held_slot known = arrive(b.get(), address(9), now + 1000, &refused, &d);
    ASSERT_TRUE(known.seated);
    EXPECT_EQ(d.victim_serial, strangers[0].serial);
    EXPECT_EQ(d.victim_user, 3001u);
    EXPECT_EQ(d.victim_hold, TCP_NW_HOLD_GATEWAY);
    EXPECT_EQ(b->gateway_frames, 2u);
    EXPECT_FALSE(arrive(b.get(), address(9), now + 1001, &refused).seated);
    EXPECT_EQ(b->gateway_frames, 2u);
    round = seat_all(b.get(), now + 1001 + TCP_NW_ADMISSION_WAIT_MS);
    ASSERT_EQ(round.size(), 3u);
    for (const tcp_nw_seating &r : round)
    {
        EXPECT_EQ(r.verdict, TCP_NW_SEAT_REFUSED);
        EXPECT_EQ(r.why, TCP_NW_REFUSAL_WAITED);
    }

    // Frames that wait for their own user (here its sign-on under way on another connection)
    // hold no slot against anyone: a stranger takes the one that has waited longest, before a
    // frame waiting for others, and only past its grace.
    admission_ptr c(tcp_nw_admission_create(5));
    now = kStart;
    signed_on(c.get(), address(9), 2009, now);
    tcp_nw_hold hold = TCP_NW_HOLD_NONE;
    sends(c.get(), address(40), 5000, now, &hold);
    EXPECT_EQ(hold, TCP_NW_HOLD_NONE);
    const held_slot again = sends(c.get(), address(41), 5000, now + 1, &hold);
    EXPECT_EQ(hold, TCP_NW_HOLD_BUSY);
    exhaust_gateway(c.get(), 7000, now + 2);
    sends(c.get(), address(42), 3001, now + 2, &hold);
    EXPECT_EQ(hold, TCP_NW_HOLD_GATEWAY);
    const held_slot newest = sends(c.get(), address(43), 5000, now + 300, &hold);
    EXPECT_EQ(hold, TCP_NW_HOLD_BUSY);
    EXPECT_FALSE(arrive(c.get(), address(50), now + 400, &refused).seated); // inside their grace
    round = seat_all(c.get(), now + 501);
    ASSERT_EQ(round.size(), 1u);
    EXPECT_EQ(round[0].victim_serial, again.serial);
    EXPECT_EQ(round[0].victim_hold, TCP_NW_HOLD_BUSY);
    ASSERT_TRUE(arrive(c.get(), address(51), now + 800, &refused, &d).seated);
    EXPECT_EQ(d.victim_serial, newest.serial);
    EXPECT_FALSE(arrive(c.get(), address(52), now + 1000, &refused).seated);
}

// A full line: one waiter leaves, drawn among the strangers, the newcomer among them, so that
// every stranger stands the same chance; one that comes in the name of standing (here the two
// oldest of an address with two users with standing not signed on) never leaves while a
// stranger waits, and is seated first; the others of that address are strangers.
TEST(TcpNwAdmission, AFullLineSendsAwayAStrangerDrawnAtRandomAndSeatsStandingFirst)
{
    admission_ptr a(tcp_nw_admission_create(4));
    uint32_t now = kStart;
    for (uint32_t user : {2009u, 2019u})
    {
        const held_slot before = signed_on(a.get(), address(9), user, now);
        ends(a.get(), before.slot, TCP_NW_END_NOBODY, now);
    }
    for (uint32_t i = 0; i < 4; ++i)
        signed_on(a.get(), address(10 + i), 2010 + i, now);
    const uint16_t capacity = a->waiter_capacity;
    uint16_t crowded = TCP_NW_ADMISSION_NO_WAITER;
    std::vector<uint16_t> known, same_address;
    for (uint16_t i = 0; i < capacity; ++i)
    {
        const uint16_t w =
            tcp_nw_admission_come(a.get(), i % 4 == 0 ? address(9) : address(100 + i), now, &crowded);
        if (i % 4 == 0)
            (known.size() < 2 ? known : same_address).push_back(w);
    }
    uint32_t newcomer_refused = 0, same_address_refused = 0;
    for (uint32_t round = 0; round < 3000; ++round)
    {
        const uint16_t w = tcp_nw_admission_come(a.get(), address(5000 + round), now + round, &crowded);
        ASSERT_EQ(std::count(known.begin(), known.end(), crowded), 0) << round;
        auto mine = std::find(same_address.begin(), same_address.end(), crowded);
        if (mine != same_address.end())
        {
            same_address.erase(mine); // its place in the line goes to another
            same_address_refused++;
        }
        newcomer_refused += w == TCP_NW_ADMISSION_NO_WAITER ? 1 : 0;
    }
    const uint32_t strangers = capacity - static_cast<uint32_t>(known.size()) + 1;
    EXPECT_GT(newcomer_refused, 3000 / strangers / 2);
    EXPECT_LT(newcomer_refused, 3000 / strangers * 2);
    EXPECT_EQ(same_address_refused, 2u); // strangers like any other: each drawn in time
    EXPECT_TRUE(same_address.empty());
    EXPECT_EQ(a->waiter_count, capacity);
    // The known address's two are seated first when slots come free.
    ends(a.get(), 0, TCP_NW_END_NOBODY, now + 3001);
    ends(a.get(), 1, TCP_NW_END_NOBODY, now + 3001);
    const std::vector<tcp_nw_seating> round = seat_all(a.get(), now + 3001);
    ASSERT_GE(round.size(), 2u);
    EXPECT_NE(std::find(known.begin(), known.end(), round[0].waiter), known.end());
    EXPECT_NE(std::find(known.begin(), known.end(), round[1].waiter), known.end());

    // Everyone waiting comes in the name of standing: a stranger newcomer is the one refused.
    admission_ptr b(tcp_nw_admission_create(1));
    for (uint16_t i = 0; i < b->waiter_capacity; ++i)
    {
        const held_slot before = signed_on(b.get(), address(9), 3000 + i, kStart);
        ends(b.get(), before.slot, TCP_NW_END_NOBODY, kStart);
    }
    signed_on(b.get(), address(8), 2008, kStart);
    for (uint16_t i = 0; i < b->waiter_capacity; ++i)
        tcp_nw_admission_come(b.get(), address(9), kStart, &crowded);
    EXPECT_EQ(tcp_nw_admission_come(b.get(), address(10), kStart, &crowded), TCP_NW_ADMISSION_NO_WAITER);
    EXPECT_EQ(crowded, TCP_NW_ADMISSION_NO_WAITER);
    tcp_nw_admission_leave(b.get(), b->first_waiter);
    EXPECT_EQ(b->waiter_count, b->waiter_capacity - 1);
}

// Silent holders rotating over ten thousand addresses, each connecting again the moment it
// is refused or loses its slot, far faster than slots grow old: the line never holds more
// than its bound, and a trader from a new address connecting now and then is seated every
// time within the wait; once a user of its address has signed on, it is seated first, within
// a grace.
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
                tcp_nw_admission_first_frame(a.get(), d.slot, d.serial, 2001, now);
                tcp_nw_admission_signed_on(a.get(), d.slot, d.serial, now + 5);
                tcp_nw_admission_ended(a.get(), d.slot, d.serial, TCP_NW_END_NOBODY, now + 5); // signs off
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

// The marks' room: a mark that counts connections is always made, taking the room of the
// mark touched longest ago of the others; one that carries nothing is swept.
TEST(TcpNwMarks, ACountedMarkIsAlwaysMadeAndTheOldestOtherMakesRoom)
{
    const tcp_nw_marks_rules rules = {{8000, 2}, 60000};
    tcp_nw_marks *marks = tcp_nw_marks_create(3, rules);
    ASSERT_NE(marks, nullptr);
    const uint32_t now = kStart;
    tcp_nw_mark *paced =
        tcp_nw_marks_make(marks, TCP_NW_MARK_PAIR, tcp_nw_marks_pair_key(4001, address(1)), now);
    paced->pace_ms = 1000;
    paced->nobody_tick = now;
    tcp_nw_mark *failed = tcp_nw_marks_make(marks, TCP_NW_MARK_USER, 4001, now + 1);
    tcp_nw_budget_spend(&failed->budget, rules.budget, now + 1);
    tcp_nw_mark *counted = tcp_nw_marks_make(marks, TCP_NW_MARK_USER, 4002, now);
    counted->under_way = 1;
    // The same user id as a pair and as a user are two marks.
    EXPECT_NE(tcp_nw_marks_find(marks, TCP_NW_MARK_USER, 4001), nullptr);
    EXPECT_EQ(tcp_nw_marks_find(marks, TCP_NW_MARK_PAIR, 4001), nullptr);
    tcp_nw_mark *fourth = tcp_nw_marks_make(marks, TCP_NW_MARK_USER, 4003, now + 2);
    ASSERT_NE(fourth, nullptr);
    fourth->under_way = 1;
    EXPECT_EQ(tcp_nw_marks_find(marks, TCP_NW_MARK_PAIR, tcp_nw_marks_pair_key(4001, address(1))), nullptr);
    EXPECT_EQ(marks->forgotten, 1u);
    tcp_nw_marks_make(marks, TCP_NW_MARK_USER, 4004, now + 3);
    EXPECT_EQ(tcp_nw_marks_find(marks, TCP_NW_MARK_USER, 4001), nullptr);
    // Every mark counts connections: none is made.
    tcp_nw_marks_find(marks, TCP_NW_MARK_USER, 4004)->under_way = 1;
    EXPECT_EQ(tcp_nw_marks_make(marks, TCP_NW_MARK_USER, 4005, now + 3), nullptr);
    EXPECT_EQ(marks->not_made, 1u);
    // Freed of their counts, they carry nothing and are swept.
    for (uint32_t user : {4002u, 4003u, 4004u})
    {
        tcp_nw_mark *m = tcp_nw_marks_find(marks, TCP_NW_MARK_USER, user);
        m->under_way = 0;
    }
    tcp_nw_marks_sweep(marks, now + 4, true);
    EXPECT_EQ(marks->free_count, marks->capacity);
    tcp_nw_marks_destroy(marks);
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
// hundred traders, each on a new address: none of the crowd waits for another's budget, the
// gateway's lets the crowd through in turn, and no connection goes uncounted for want of room.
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
        {"user budget", 10 * TCP_NW_ADMISSION_USER_BUDGET, 1, [](uint32_t) { return address(1); },
         [](uint32_t) { return 4001u; }},
        {"one address, many users", 10 * TCP_NW_ADMISSION_USER_BUDGET, 1, [](uint32_t) { return address(2); },
         [](uint32_t i) { return 5000 + i; }},
        {"gateway budget", 10 * slots, 1, [](uint32_t i) { return address(100 + i); },
         [](uint32_t i) { return 6000 + i; }},
        {"marks", 10 * marks, 250, [](uint32_t i) { return address(100000 + i); },
         [](uint32_t i) { return 7000000 + i; }},
    };
    for (const bound &b : bounds)
    {
        admission_ptr a(tcp_nw_admission_create(slots));
        uint32_t now = kStart;
        for (uint32_t i = 0; i < b.tries; ++i, now += b.step)
        {
            tcp_nw_hold hold = TCP_NW_HOLD_NONE;
            const held_slot h = sends(a.get(), b.from(i), b.user(i), now, &hold);
            if (hold != TCP_NW_HOLD_NONE)
                tcp_nw_admission_closed(a.get(), h.slot, h.serial, now);
            ends(a.get(), h.slot, hold == TCP_NW_HOLD_NONE ? TCP_NW_END_FAILED : TCP_NW_END_NOBODY, now);
        }
        std::vector<held_slot> crowd;
        for (uint32_t t = 0; t < 100; ++t)
        {
            tcp_nw_hold hold = TCP_NW_HOLD_NONE;
            crowd.push_back(sends(a.get(), address(900000 + t), 2001 + t, now, &hold));
            EXPECT_TRUE(hold == TCP_NW_HOLD_NONE || hold == TCP_NW_HOLD_GATEWAY)
                << b.name << ": trader " << t;
        }
        // The host answers at once: the units come back with each success.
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
