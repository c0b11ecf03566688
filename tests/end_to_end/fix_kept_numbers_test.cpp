// A FIX client that keeps its sequence numbers from one Logon to the next (file store, no
// ResetOnLogon), as a member's order system does, through whatever ends its sessions: a
// console's restart under qelmon, a stop with Logon tries while the gateway is down, an
// exchange host outage without session recovery, and Logons refused while the gateway's FIX
// store cannot be made, during which its engine took an order. Each time it logs on at its
// first Logon that the gateway answers, with nothing done by hand on either side, and
// trades; nothing but a Heartbeat or a refusal ever comes ahead of a Logon answer; the gap
// the gateway missed is asked for after the answer, whether its store is at its beginning
// or holds messages; the order it queued while refused is answered. The same for
// sim_fix_client -k, run again after a restart that ended its session.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>

#include "support/kept_numbers_road.h"
#include "support/stop_orders_road.h"

namespace
{
const uint32_t kTimeoutMs = 60000;

void expect_logged_on_at_its_first_answer(const qel_test::kept_numbers_outcome &o)
{
    EXPECT_TRUE(o.logged_on) << o.detail;
    EXPECT_EQ(o.answers, 1) << "the first Logon answered logs it on: " << o.detail;
    EXPECT_TRUE(o.traded) << o.detail;
    EXPECT_EQ(o.ahead_of_answer, 0u) << o.detail;
}
} // namespace

TEST(FixKeptNumbers, AMemberLogsOnAtItsFirstAnsweredLogonAfterAConsoleRestartUnderQelmon)
{
    const qel_test::kept_numbers_outcome o =
        qel_test::kept_numbers_after_console_restart(QEL_IP_BINARY, QELMON_BINARY, kTimeoutMs);
    expect_logged_on_at_its_first_answer(o);
}

TEST(FixKeptNumbers, AMemberLogsOnAtItsFirstAnsweredLogonAfterAStopWithTriesWhileDown)
{
    const qel_test::kept_numbers_outcome o =
        qel_test::kept_numbers_after_stop_with_tries(QEL_IP_BINARY, kTimeoutMs);
    expect_logged_on_at_its_first_answer(o);
    EXPECT_GE(o.tries, 2) << "it tried while the gateway was down";
}

TEST(FixKeptNumbers, AMemberLogsOnAtItsFirstAnsweredLogonAfterAHostOutageWithoutRecovery)
{
    const qel_test::kept_numbers_outcome o =
        qel_test::kept_numbers_after_host_outage(QEL_IP_BINARY, kTimeoutMs);
    expect_logged_on_at_its_first_answer(o);
}

// The gateway's store is made at the Logon that finds room, so it starts at its beginning:
// the member's numbers, its refused Logons and the order among them, are asked for after the
// Logon answer, and the order is answered.
TEST(FixKeptNumbers, AnOrderQueuedWhileTheLogonWasRefusedIsAnsweredOnceTheStoreIsMade)
{
    const qel_test::kept_numbers_outcome o = qel_test::kept_numbers_after_refusals(QEL_IP_BINARY, kTimeoutMs);
    if (o.detail.rfind("no full disk may be mounted here", 0) == 0)
        GTEST_SKIP() << o.detail;
    expect_logged_on_at_its_first_answer(o);
    EXPECT_TRUE(o.queued_answered) << o.detail;
    EXPECT_GE(o.gaps_asked, 1u) << "a store at its beginning asks for the gap";
}

TEST(FixKeptNumbers, SimFixClientKeepingItsNumbersTradesAgainAfterARestartEndedItsSession)
{
    const qel_test::kept_numbers_outcome o =
        qel_test::kept_numbers_sim_client_across_restart(QEL_IP_BINARY, SIM_FIX_CLIENT_BINARY, kTimeoutMs);
    expect_logged_on_at_its_first_answer(o);
}

// A member's FIX order system and a trader at a workstation, each sending an order every
// 20 ms, through stops of one kind under qelmon: every order is answered (entered and
// confirmed, or refused with a reason) or, not taken by the stopping gateway, asked for
// after the restart and then answered; the host holds each order its sender was told of
// once and no other; each refusal the senders got has its line in the gateway's logs.
class OrdersAcrossStops : public ::testing::TestWithParam<qel_test::stop_kind>
{
};

TEST_P(OrdersAcrossStops, EveryOrderOfAFixClientAndAWorkstationIsAnsweredAndEnteredOnce)
{
    const int rounds = 2;
    const qel_test::stop_orders_outcome o =
        qel_test::orders_across_stops(QEL_IP_BINARY, QELMON_BINARY, GetParam(), rounds, kTimeoutMs);
    ASSERT_EQ(o.stops, rounds) << o.detail;
    for (const qel_test::stop_orders_counts *c : {&o.fix, &o.workstation})
    {
        const char *who = c == &o.fix ? "FIX client" : "workstation";
        EXPECT_GT(c->sent, 0u) << who;
        EXPECT_EQ(c->lost, 0u) << who << ":" << c->detail;
        EXPECT_EQ(c->entered_twice, 0u) << who << ":" << c->detail;
        EXPECT_EQ(c->disagreeing, 0u) << who << ":" << c->detail;
        EXPECT_EQ(c->answered + c->rejected, c->sent) << who;
    }
    EXPECT_GE(o.stop_refusal_lines + o.allowance_refusal_lines,
              static_cast<size_t>(o.fix.not_ready_refusals + o.workstation.not_ready_refusals))
        << "a refusal without its line";
}

INSTANTIATE_TEST_SUITE_P(StopKinds, OrdersAcrossStops,
                         ::testing::Values(qel_test::stop_kind::console_restart,
                                           qel_test::stop_kind::qelmon_stop, qel_test::stop_kind::sigterm),
                         [](const ::testing::TestParamInfo<qel_test::stop_kind> &info)
                         {
                             switch (info.param)
                             {
                             case qel_test::stop_kind::console_restart:
                                 return std::string("ConsoleRestart");
                             case qel_test::stop_kind::qelmon_stop:
                                 return std::string("QelmonStop");
                             case qel_test::stop_kind::sigterm:
                                 return std::string("Sigterm");
                             }
                             return std::string();
                         });
