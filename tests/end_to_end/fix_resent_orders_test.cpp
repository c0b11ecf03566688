// Orders resent as possible duplicates (PossDupFlag=Y), through the real gateway to the
// simulated host. With the gateway's FIX store emptied between a day's orders and the next
// Logon, the client's numbers lie below its first Logon to the new store: the gateway
// cannot tell whether it took them, so each resent order is answered with the reject that
// says it was not sent as a possible duplicate, and none reaches the exchange a second
// time, whether a raw client resends its 35=g and then its orders at once or only once the
// session is ready again, or a member's order system on the engine (file store, numbers
// kept) resends its day after its Logons met numbers too low for it. An order the member
// queued while its Logons were refused (the host gone) lies in the gap the gateway asked
// for in a store that holds the day: it is never refused as a possible duplicate, and
// once it reaches a session that is ready again it is entered, once, and answered.
#include <gtest/gtest.h>

#include <cstdint>
#include <iostream>
#include <string>

#include "support/resent_orders_road.h"

namespace
{
const uint32_t kTimeoutMs = 60000;

void expect_answered_and_never_entered_twice(const qel_test::resent_orders_outcome &o, size_t orders)
{
    EXPECT_TRUE(o.logged_on_again) << o.detail;
    EXPECT_EQ(o.orders, orders) << o.detail;
    EXPECT_EQ(o.entered, o.orders) << "each entered the first time:" << o.answers;
    EXPECT_EQ(o.entered_twice, 0u) << o.answers;
    EXPECT_GE(o.resent, 1u) << o.detail;
    EXPECT_EQ(o.answered, o.resent) << o.answers << o.detail;
    EXPECT_EQ(o.refused_as_duplicate, o.resent) << o.answers;
}
} // namespace

TEST(FixResentOrders, OrdersResentOnceTheSessionIsReadyAfterTheStoreWasEmptiedAreNeverEnteredTwice)
{
    expect_answered_and_never_entered_twice(
        qel_test::resent_orders_of_a_raw_client(QEL_IP_BINARY, true, kTimeoutMs), 5);
}

TEST(FixResentOrders, OrdersResentAtOnceAfterTheStoreWasEmptiedAreNeverEnteredTwice)
{
    expect_answered_and_never_entered_twice(
        qel_test::resent_orders_of_a_raw_client(QEL_IP_BINARY, false, kTimeoutMs), 5);
}

TEST(FixResentOrders, AMembersDayResentAfterTheStoreWasEmptiedIsNeverEnteredTwice)
{
    const qel_test::resent_orders_outcome o = qel_test::resent_orders_of_a_member(QEL_IP_BINARY, kTimeoutMs);
    expect_answered_and_never_entered_twice(o, 5);
    EXPECT_GE(o.received, 2u) << "its first Logons met numbers too low for it";
    EXPECT_LE(o.received, static_cast<size_t>(o.tries));
    EXPECT_EQ(o.too_low + o.in_passing, o.received - 1) << "each Logon before refused as too low";
    EXPECT_EQ(o.sign_ons, o.too_low + 1) << "each Logon answered signed the user on at the exchange";
    EXPECT_EQ(o.sign_offs, o.too_low) << "and each refused answer off again";
    std::cout << "logged on at its Logon " << o.tries << " after the restart (" << o.received
              << " received by the gateway, " << o.in_passing << " refused while one ended; " << o.seconds
              << " s, " << o.sign_ons << " sign-ons at the host); resent " << o.resent
              << " of its orders:" << o.answers << "\n";
}

// Its order comes ahead of its new system information request: answered as any order
// before the session is ready, as before, never as a possible duplicate.
TEST(FixResentOrders, AnOrderAMemberQueuedWhileItsLogonsWereRefusedIsAnsweredAsBefore)
{
    const qel_test::resent_orders_outcome o = qel_test::queued_order_of_a_member(QEL_IP_BINARY, kTimeoutMs);
    EXPECT_TRUE(o.logged_on_again) << o.detail;
    EXPECT_EQ(o.resent, 1u) << o.detail;
    EXPECT_EQ(o.answered, 1u) << o.answers << o.detail;
    EXPECT_EQ(o.refused_as_duplicate, 0u) << o.answers;
    EXPECT_EQ(o.entered_twice, 0u) << o.answers;
}

TEST(FixResentOrders, AnOrderQueuedAfterAJournalRequestWhileTheLogonsWereRefusedIsEnteredOnce)
{
    const qel_test::resent_orders_outcome o =
        qel_test::queued_order_of_a_raw_client(QEL_IP_BINARY, kTimeoutMs);
    EXPECT_TRUE(o.logged_on_again) << o.detail;
    EXPECT_EQ(o.entered, 1u) << o.answers << o.detail;
    EXPECT_EQ(o.entered_twice, 0u) << o.answers;
    EXPECT_EQ(o.accepted_again, 1u) << "answered as any order:" << o.answers;
}
