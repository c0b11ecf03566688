// Records from the users' side: logon admission and its refusals, the state check of
// requests, the refusal of what users may not send, sequence checks, the confirmation that frees a slot, the
// box logoff flush relay and journal download requests.
#include <gtest/gtest.h>

#include "common/ea_time.h"
#include "support/hex.h"
#include "user_session_test_support.h"

using namespace user_session_test;

using UserSessionRequests = UserSessionTest;

// Admission puts slot 1 in LOGON_IN_PROGRESS on link 0, counts the user once overall and once on
// link 0, sends one UPDATE_LINK_INDEX to the workstation side and sends the record to the host.
TEST_F(UserSessionRequests, SignOnIsAdmittedAndSentToTheHost)
{
    ASSERT_EQ(send(sign_on_record(1, 501, 12345)), EA_SUCCESS);
    EXPECT_EQ(slot(1).logon_status, logon_status::LOGON_IN_PROGRESS);
    EXPECT_EQ(slot(1).user_id, 12345);
    EXPECT_EQ(slot(1).link_index, 0);
    EXPECT_EQ(container->active_user_count, 1);
    EXPECT_EQ(container->connected_users_count[0], 1);

    auto ws = take(to_ws);
    ASSERT_EQ(ws.size(), 1u);
    EXPECT_EQ(ws[0]->tag, UPDATE_LINK_INDEX);
    EXPECT_EQ(ws[0]->link_index, 0);
    EXPECT_EQ(ws[0]->workstation_network_handle, 501);
    EXPECT_EQ(ws[0]->workstation_index, 1);

    auto host = take(to_host);
    ASSERT_EQ(host.size(), 1u);
    EXPECT_EQ(host[0]->user_id, 12345u);
    EXPECT_EQ(get_u32_be(host[0]->data, 0), 12345u); // header user id copied from the body
    // Offset 10 of the record holds the big-endian transcode, here 2300, the sign-on request.
    EXPECT_EQ(get_i16_be(host[0]->data, 10), 2300);
}

// One row for each way a sign-on is refused on link 0; the fields set that link's state and the
// expected answer.
struct refusal_case
{
    const char *name;
    int32_t user_id;
    uint16_t logon_complete;
    int16_t rate;
    int32_t max_users;
    int32_t began_ms_ago;   // link_inactivity_timer; -1 = 0
    int16_t response_error; // 0 = no sign-on response
    uint16_t reason;
    bool failed; // the end is judged its party's failure
};

// For example, the "link logging on" row sets logon_complete 0 and a timer 5000 ms old: no 2301
// response is sent, and the flush carries 11017, while a timer 20000 ms old gives 11008.
const refusal_case kRefusals[] = {
    {"user id 0", 0, 1, 100, 10, -1, 16042, 11001, true},
    {"negative user id", -5, 1, 100, 10, -1, 16042, 11001, true},
    {"rate control 0", 12345, 1, 0, 10, -1, 16123, 11021, false},
    {"user limit reached", 12345, 1, 100, 0, -1, 0, 11022, false},
    {"link logging on", 12345, 0, 100, 10, 5000, 0, 11017, false},
    {"link down long ago", 12345, 0, 100, 10, 20000, 0, 11008, false},
};

TEST_F(UserSessionRequests, RefusedSignOnsGetTheirResponseAndReason)
{
    // Each row uses a fresh slot and handle 700 + index, because refused slots stay in
    // LOGOFF_IN_PROGRESS.
    uint16_t index = 0;
    for (const refusal_case &c : kRefusals)
    {
        SCOPED_TRACE(c.name);
        // Link 1 is reset each pass to logon_complete 0, rate 100 and 10 users, so it is the same
        // for every row.
        set_link(0, c.logon_complete, c.rate, c.max_users);
        set_link(1, 0, 100, 10);
        // A row with 5000 sets the timer to now minus 5000 ticks; -1 stores 0.
        box_record(0).link_inactivity_timer.store(
            c.began_ms_ago < 0 ? 0 : ea_get_tick_count() - static_cast<uint32_t>(c.began_ms_ago));
        ASSERT_EQ(send(sign_on_record(index, 700 + index, c.user_id)), EA_SUCCESS);
        EXPECT_TRUE(take(to_host).empty());
        auto ws = take(to_ws);
        size_t next = 0;
        // Rows with a response_error get a 2301 sign-on response carrying that error at offset 12
        // before the flush; rows with 0 get the flush alone.
        if (c.response_error != 0)
        {
            ASSERT_GE(ws.size(), 1u);
            EXPECT_EQ(ws[0]->tag, NORMAL_MESSAGE);
            EXPECT_EQ(get_i16_be(ws[0]->data, 10), 2301);
            EXPECT_EQ(get_i16_be(ws[0]->data, 12), c.response_error);
            EXPECT_EQ(ws[0]->workstation_network_handle, 700 + index);
            next = 1;
        }
        ASSERT_EQ(ws.size(), next + 1);
        EXPECT_EQ(ws[next]->tag, USER_LOGOFF_FLUSH);
        EXPECT_EQ(ws[next]->reason_code, c.reason);
        EXPECT_EQ((ws[next]->flags & MESSAGE_FLAG_SIGN_ON_FAILED) != 0, c.failed);
        EXPECT_EQ(ws[next]->workstation_index, index);
        EXPECT_EQ(slot(index).logon_status, logon_status::LOGOFF_IN_PROGRESS);
        EXPECT_EQ(slot(index).validation_failure_flag, EA_DO_NOT_FORWARD);
        EXPECT_EQ(logoff_flag(index), 1);
        // Refused sign-ons never count as active users.
        EXPECT_EQ(container->active_user_count, 0);
        index++;
    }
}

TEST_F(UserSessionRequests, ShortSignOnIsRefusedBeforeTheUserIdIsRead)
{
    // The record is 42 bytes long; the bytes at 40 are made nonzero, so the refusal, 16042 with
    // reason 11001 as for user id 0, comes from the length alone.
    message *msg = request(0, 42, vrx(0, 2300, 0, 42)); // body too short for the user id
    put_u16_be(msg->data, 40, 0x1234);
    ASSERT_EQ(send(msg), EA_SUCCESS);
    auto ws = take(to_ws);
    ASSERT_EQ(ws.size(), 2u);
    EXPECT_EQ(get_i16_be(ws[0]->data, 12), 16042);
    EXPECT_EQ(ws[1]->reason_code, 11001);
    EXPECT_TRUE(take(to_host).empty());
}

// The second connection gets 16004 and a flush with reason 11000, while slot 0 stays logged on
// under handle 100.
TEST_F(UserSessionRequests, SecondConnectionOfAUserIsRefusedAndTheFirstKept)
{
    log_on(0, 100, 12345);
    ASSERT_EQ(send(sign_on_record(1, 101, 12345)), EA_SUCCESS);
    auto ws = take(to_ws);
    ASSERT_EQ(ws.size(), 2u);
    EXPECT_EQ(get_i16_be(ws[0]->data, 12), 16004);
    EXPECT_EQ(ws[0]->workstation_network_handle, 101);
    EXPECT_EQ(ws[1]->tag, USER_LOGOFF_FLUSH);
    EXPECT_EQ(ws[1]->reason_code, 11000);
    EXPECT_EQ(ws[1]->workstation_index, 1);
    // The password was never judged: nobody's failure, the pair only paced.
    EXPECT_EQ(ws[1]->flags & MESSAGE_FLAG_SIGN_ON_FAILED, 0);
    EXPECT_EQ(slot(0).logon_status, logon_status::LOGGED_ON);
    EXPECT_EQ(slot(0).tws_nw_handle, 100);
}

// A 2000 order on slot 2, which has no sign-on, is answered only by a flush with reason 11003 and
// never reaches the host.
TEST_F(UserSessionRequests, FirstRecordMustBeASignOn)
{
    ASSERT_EQ(send(request(2, 55, vrx(1, 2000, 0, 240))), EA_SUCCESS);
    auto ws = take(to_ws);
    ASSERT_EQ(ws.size(), 1u);
    EXPECT_EQ(ws[0]->tag, USER_LOGOFF_FLUSH);
    EXPECT_EQ(ws[0]->reason_code, 11003);
    EXPECT_TRUE(take(to_host).empty());
}

TEST_F(UserSessionRequests, LogonInProgressLetsOnlySystemInformationAndSignOffThrough)
{
    ASSERT_EQ(send(sign_on_record(0, 9, 12345)), EA_SUCCESS);
    drain();
    // During LOGON_IN_PROGRESS an order is dropped without any answer.
    ASSERT_EQ(send(request(0, 9, vrx(12345, 2000, 0, 240))), EA_SUCCESS);
    EXPECT_TRUE(take(to_host).empty());

    ASSERT_EQ(send(request(0, 9, vrx(12345, 1600, 0, 44))), EA_SUCCESS);
    auto host = take(to_host);
    ASSERT_EQ(host.size(), 1u);
    EXPECT_EQ(to_hex(host[0]->data + 30, 8), hex_digits("0000000000000000")); // workstation user: 0.0

    ASSERT_EQ(send(request(0, 9, vrx(12345, 2320, 0, 40))), EA_SUCCESS);
    // The sign-off instead marks an immediate status query and sets logoff reason 11007.
    EXPECT_TRUE(take(to_host).empty()); // the host hears of it through a status query
    EXPECT_EQ(slot(0).logon_status, logon_status::LOGOFF_IN_PROGRESS);
    EXPECT_EQ(slot(0).status_query, 1);
    EXPECT_EQ(slot(0).immediate_status_query, 1u);
    EXPECT_EQ(slot(0).logoff_reason_code, 11007);
}

TEST_F(UserSessionRequests, LoggedOnRequestsTravelUnderTheAdmittedUser)
{
    log_on(0, 9, 12345);
    // The header carries user 999, yet the host gets 12345: the admitted user's id replaces it.
    ASSERT_EQ(send(request(0, 9, vrx(999, 2000, 0, 240))), EA_SUCCESS);
    auto host = take(to_host);
    ASSERT_EQ(host.size(), 1u);
    EXPECT_EQ(get_u32_be(host[0]->data, 0), 12345u);
    EXPECT_EQ(host[0]->user_id, 12345u);
    EXPECT_EQ(host[0]->link_index, 0);
}

// Once the gateway stops, a workstation's order is answered at once with the exchange's
// refusal (its record echoed under the refusing transcode, error code 16123) and goes no
// further; its other requests, a sign-off among them, and a FIX user's orders, which its
// front end took before the stop, go on to the host.
TEST_F(UserSessionRequests, AWorkstationsOrdersAreRefusedOnceTheGatewayStops)
{
    log_on(0, 9, 12345);
    // Slot kMaxClients is the first FIX slot, so one workstation user and one FIX user are logged
    // on.
    log_on(kMaxClients, 3000, 777);
    stopping();
    const struct
    {
        int16_t request;
        int16_t refusal;
        uint16_t length;
    } orders[] = {
        {2000, 2231, 240}, {2040, 2042, 240}, {2070, 2072, 240}, {2100, 2154, 404}, {4000, 4002, 162}};
    for (const auto &o : orders)
    {
        std::vector<uint8_t> data = vrx(12345, o.request, 0, o.length);
        data[o.length - 1] = 0x5A; // the record comes back whole
        ASSERT_EQ(send(request(0, 9, data)), EA_SUCCESS);
        EXPECT_TRUE(take(to_host).empty()) << o.request;
        auto ws = take(to_ws);
        ASSERT_EQ(ws.size(), 1u) << o.request;
        EXPECT_EQ(get_i16_be(ws[0]->data, 10), o.refusal);
        EXPECT_EQ(get_i16_be(ws[0]->data, 12), 16123);
        EXPECT_EQ(get_u32_be(ws[0]->data, 0), 12345u);
        // The refusal keeps the request's full length and user id, so only the transcode and the
        // error field change.
        EXPECT_EQ(ws[0]->data_length, o.length);
        EXPECT_EQ(ws[0]->data[o.length - 1], 0x5A);
        EXPECT_EQ(ws[0]->workstation_index, 0);
        EXPECT_EQ(ws[0]->workstation_network_handle, 9);
        // Unlike the host-link records in the next test, these refusals raise no console event.
        EXPECT_TRUE(take(to_console).empty());
    }
    // Refusals leave the user logged on.
    EXPECT_EQ(slot(0).logon_status, logon_status::LOGGED_ON);

    // The FIX order still reaches the host, and nothing is answered on the FIX side.
    message *fix_order = request(kMaxClients, 3000, vrx(777, 2000, 0, 240));
    ASSERT_EQ(send(fix_order), EA_SUCCESS);
    EXPECT_EQ(take(to_host).size(), 1u);
    EXPECT_TRUE(take(to_fix).empty());

    // The journal download and the sign-off each reach the host, and the sign-off moves the slot
    // to LOGOFF_IN_PROGRESS without any answer.
    ASSERT_EQ(send(request(0, 9, vrx(12345, 7000, 0, 48))), EA_SUCCESS);
    EXPECT_EQ(take(to_host).size(), 1u);
    ASSERT_EQ(send(request(0, 9, vrx(12345, 2320, 0, 40))), EA_SUCCESS);
    EXPECT_EQ(take(to_host).size(), 1u);
    EXPECT_TRUE(take(to_ws).empty());
    EXPECT_EQ(slot(0).logon_status, logon_status::LOGOFF_IN_PROGRESS);
}

TEST_F(UserSessionRequests, RecordsOfTheHostLinkAreRefusedAndTheSessionGoesOn)
{
    log_on(0, 9, 12345);
    log_on(1, 10, 23456);
    // The values cover a box sign-on, a relogon, a gateway heart beat, a trimmed form and a
    // negative lead; each is stopped before the host.
    for (int16_t transcode : {23000, 23502, 23506, 20000, -2})
    {
        ASSERT_EQ(send(request(0, 9, vrx(12345, transcode, 0, 46))), EA_SUCCESS);
        EXPECT_TRUE(take(to_host).empty()) << transcode;
        EXPECT_TRUE(take(to_ws).empty()) << transcode; // the workstation protocol has no answer
        auto events = take(to_console);
        ASSERT_EQ(events.size(), 1u) << transcode;
        // Each is reported once to the console with reason 11029, the sender's user id and the
        // transcode as event_value, and it carries no data.
        EXPECT_EQ(events[0]->tag, KOVA_MESSAGE);
        EXPECT_EQ(events[0]->reason_code, 11029);
        EXPECT_EQ(events[0]->user_id, 12345u);
        EXPECT_EQ(events[0]->event_value, transcode);
        EXPECT_EQ(events[0]->data_length, 0u);
    }
    EXPECT_EQ(slot(0).logon_status, logon_status::LOGGED_ON);
    // The refusal does not start a logoff.
    EXPECT_EQ(logoff_flag(0), 0);
    // Both users' orders still reach the host, each under its own user.
    ASSERT_EQ(send(request(0, 9, vrx(12345, 2000, 0, 240))), EA_SUCCESS);
    ASSERT_EQ(send(request(1, 10, vrx(23456, 2000, 0, 240))), EA_SUCCESS);
    auto host = take(to_host);
    ASSERT_EQ(host.size(), 2u);
    EXPECT_EQ(host[0]->user_id, 12345u);
    EXPECT_EQ(host[1]->user_id, 23456u);
}

TEST_F(UserSessionRequests, SecondSignOnOfASignedOnSessionIsAnsweredAndRefused)
{
    log_on(0, 9, 12345);
    // A sign-on for another user, 54321, on a slot already signed on as 12345.
    ASSERT_EQ(send(sign_on_record(0, 9, 54321)), EA_SUCCESS);
    EXPECT_TRUE(take(to_host).empty());
    auto ws = take(to_ws);
    ASSERT_EQ(ws.size(), 1u);
    // It is answered with a 2301 sign-on response carrying 16004, sent under the admitted user,
    // plus a console event with reason 11029 and event value 2300.
    EXPECT_EQ(get_i16_be(ws[0]->data, 10), 2301);
    EXPECT_EQ(get_i16_be(ws[0]->data, 12), 16004);
    EXPECT_EQ(get_u32_be(ws[0]->data, 0), 12345u); // answered as the admitted user
    EXPECT_EQ(ws[0]->workstation_network_handle, 9);
    auto events = take(to_console);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]->reason_code, 11029);
    EXPECT_EQ(events[0]->event_value, 2300);
    EXPECT_EQ(slot(0).user_id, 12345);
    EXPECT_EQ(container->active_user_count, 1);
    uint16_t found = 0;
    // The lookup returns -1 because 54321 was never registered.
    EXPECT_EQ(user_session_info_container_get_index(container, 54321, USERID_KEY, &found, nullptr), -1);

    // While the logon is still in progress the second sign-on is refused the same way.
    ASSERT_EQ(send(sign_on_record(2, 11, 777)), EA_SUCCESS);
    drain();
    ASSERT_EQ(send(sign_on_record(2, 11, 888)), EA_SUCCESS);
    EXPECT_TRUE(take(to_host).empty());
    EXPECT_EQ(take(to_ws).size(), 1u);
    EXPECT_EQ(take(to_console).size(), 1u);
    // The slot keeps its first user.
    EXPECT_EQ(slot(2).user_id, 777);
}

TEST_F(UserSessionRequests, SecondSignOnOfAFixSessionIsRefusedWithoutAnAnswer)
{
    const uint16_t fix_slot = kMaxClients + 2;
    message *first = sign_on_record(fix_slot, 3001, 777);
    ASSERT_EQ(send(first), EA_SUCCESS);
    // The answer completes the FIX logon, as the LOGGED_ON check at the end shows.
    ASSERT_EQ(answer(reply(777, 1601, 0, 3)), EA_SUCCESS);
    drain();
    ASSERT_EQ(send(sign_on_record(fix_slot, 3001, 888)), EA_SUCCESS);
    EXPECT_TRUE(take(to_host).empty());
    EXPECT_TRUE(take(to_fix).empty()); // a sign-on answer would log the FIX session out
    auto events = take(to_console);
    ASSERT_EQ(events.size(), 1u);
    // Only the console hears of it, under the FIX session's admitted user.
    EXPECT_EQ(events[0]->user_id, 777u);
    EXPECT_EQ(slot(fix_slot).logon_status, logon_status::LOGGED_ON);
}

TEST_F(UserSessionRequests, SignOffOfALoggedOnUserReachesTheHostAndBlocksTheConnection)
{
    log_on(0, 9, 12345);
    // A logged-on user's sign-off goes to the host at once, unlike during LOGON_IN_PROGRESS, where
    // a status query takes its place.
    ASSERT_EQ(send(request(0, 9, vrx(12345, 2320, 0, 40))), EA_SUCCESS);
    EXPECT_EQ(take(to_host).size(), 1u);
    EXPECT_EQ(slot(0).logon_status, logon_status::LOGOFF_IN_PROGRESS);
    EXPECT_EQ(slot(0).logoff_reason_code, 11007);
    // The sign-off starts the request timer and raises the logoff flag, and the order that follows
    // is dropped.
    EXPECT_NE(slot(0).request_sent_timer, 0u);
    EXPECT_EQ(logoff_flag(0), 1);
    ASSERT_EQ(send(request(0, 9, vrx(12345, 2000, 0, 240))), EA_SUCCESS);
    EXPECT_TRUE(take(to_host).empty());
}

TEST_F(UserSessionRequests, RequestsAreDroppedWhileTheLinkIsDown)
{
    log_on(0, 9, 12345);
    // Link 0 drops to logon_complete 0 while the user stays signed on.
    set_link(0, 0, 100, 10);
    ASSERT_EQ(send(request(0, 9, vrx(12345, 2000, 0, 240))), EA_SUCCESS);
    EXPECT_TRUE(take(to_host).empty());
    // The order is dropped, yet the user stays logged on.
    EXPECT_EQ(slot(0).logon_status, logon_status::LOGGED_ON);
}

TEST_F(UserSessionRequests, SequenceErrorStartsTheLogoff)
{
    message *msg = sign_on_record(0, 9, 12345);
    msg->workstation_sequence_number = 2; // the first record must carry 1
    ASSERT_EQ(send(msg), EA_SUCCESS);
    auto ws = take(to_ws);
    ASSERT_EQ(ws.size(), 1u);
    // A sequence error on the first record gets only a flush with reason 11015, with no sign-on
    // response, and no user is counted.
    EXPECT_EQ(ws[0]->reason_code, 11015);
    EXPECT_EQ(slot(0).validation_failure_flag, EA_DO_NOT_FORWARD);
    EXPECT_EQ(container->active_user_count, 0);
}

TEST_F(UserSessionRequests, SequenceErrorOfALoggedOnUserSendsASignOff)
{
    log_on(0, 9, 12345);
    message *msg = request(0, 9, vrx(12345, 2000, 0, 240));
    // A jump of 5 past the expected number.
    msg->workstation_sequence_number += 5;
    ASSERT_EQ(send(msg), EA_SUCCESS);
    auto host = take(to_host);
    ASSERT_EQ(host.size(), 1u);
    // The host gets a 2320 sign-off in place of the order, the logoff reason becomes 11015 and the
    // workstation gets nothing.
    EXPECT_EQ(get_i16_be(host[0]->data, 10), 2320);
    EXPECT_EQ(slot(0).logoff_reason_code, 11015);
    EXPECT_TRUE(take(to_ws).empty());
}

TEST_F(UserSessionRequests, RecordOfAnotherHandleChangesNothing)
{
    log_on(0, 9, 12345);
    // Handle 10 is not the slot's handle 9, so the record is dropped and the slot keeps its handle
    // and its EA_FORWARD_MESSAGE flag.
    ASSERT_EQ(send(request(0, 10, vrx(12345, 2000, 0, 240))), EA_SUCCESS);
    EXPECT_TRUE(take(to_host).empty());
    EXPECT_EQ(slot(0).tws_nw_handle, 9);
    EXPECT_EQ(slot(0).validation_failure_flag, EA_FORWARD_MESSAGE);
}

TEST_F(UserSessionRequests, RecordsOutsideTheirSideAreDropped)
{
    // Three mismatches: a FIX slot with user_type 0, a workstation slot with user_type 1, and a
    // record with handle -1; none of them produces any output.
    message *ws_record = request(kMaxClients, 9, vrx(1, 2300, 0, 60)); // FIX slot, workstation type
    ws_record->user_type = 0;
    ASSERT_EQ(send(ws_record), EA_SUCCESS);
    message *fix_record = request(1, 9, vrx(1, 2300, 0, 60));
    fix_record->user_type = 1;
    ASSERT_EQ(send(fix_record), EA_SUCCESS);
    message *no_handle = request(1, -1, vrx(1, 2300, 0, 60));
    ASSERT_EQ(send(no_handle), EA_SUCCESS);
    EXPECT_TRUE(take(to_host).empty());
    EXPECT_TRUE(take(to_ws).empty());
    EXPECT_TRUE(take(to_fix).empty());
}

TEST_F(UserSessionRequests, FixUsersAreAnsweredOnTheFixSide)
{
    const uint16_t fix_slot = kMaxClients + 1;
    message *msg = sign_on_record(fix_slot, 3000, 777);
    // The check for the first record carrying 1 is not applied here.
    msg->workstation_sequence_number = 99; // FIX sessions have no workstation sequence numbers
    ASSERT_EQ(send(msg), EA_SUCCESS);
    // The slot's user_type becomes 1, and UPDATE_LINK_INDEX goes to the FIX queue, not the
    // workstation one.
    EXPECT_EQ(slot(fix_slot).user_type, 1);
    auto fix = take(to_fix);
    ASSERT_EQ(fix.size(), 1u);
    EXPECT_EQ(fix[0]->tag, UPDATE_LINK_INDEX);
    EXPECT_EQ(fix[0]->user_type, 1);
    EXPECT_TRUE(take(to_ws).empty());
    EXPECT_EQ(take(to_host).size(), 1u);

    message *info = request(fix_slot, 3000, vrx(777, 1600, 0, 44));
    info->workstation_sequence_number = 1;
    ASSERT_EQ(send(info), EA_SUCCESS);
    auto host = take(to_host);
    ASSERT_EQ(host.size(), 1u);
    EXPECT_EQ(to_hex(host[0]->data + 30, 8), hex_digits("3FF0000000000000")); // FIX user: 1.0
}

TEST_F(UserSessionRequests, SlotIsFreedOnlyByItsReturnedLogoffFlush)
{
    log_on(0, 9, 12345);
    // A flush that arrives while the user is still logged on leaves the slot as it is.
    message *early = make_record(USER_LOGOFF_FLUSH, {});
    early->workstation_index = 0;
    early->workstation_network_handle = 9;
    ASSERT_EQ(send(early), EA_SUCCESS); // user still logged on
    EXPECT_EQ(slot(0).tws_nw_handle, 9);

    ASSERT_EQ(send(request(0, 9, vrx(12345, 2320, 0, 40))), EA_SUCCESS);
    // During the logoff, a flush from handle 10 does not match the slot's handle 9, so the user is
    // still counted.
    message *other = make_record(USER_LOGOFF_FLUSH, {});
    other->workstation_index = 0;
    other->workstation_network_handle = 10;
    ASSERT_EQ(send(other), EA_SUCCESS); // another connection's flush
    EXPECT_EQ(container->active_user_count, 1);

    message *flush = make_record(USER_LOGOFF_FLUSH, {});
    flush->workstation_index = 0;
    flush->workstation_network_handle = 9;
    ASSERT_EQ(send(flush), EA_SUCCESS);
    // Only the flush from handle 9 frees the slot: the handle becomes -1, the status NO_USER, both
    // counts 0 and the logoff flag clear.
    EXPECT_EQ(slot(0).tws_nw_handle, -1);
    EXPECT_EQ(slot(0).logon_status, logon_status::NO_USER);
    EXPECT_EQ(container->active_user_count, 0);
    EXPECT_EQ(container->connected_users_count[0], 0);
    EXPECT_EQ(logoff_flag(0), 0);
}

TEST_F(UserSessionRequests, DisconnectionOfAFreeSlotDropsTheClient)
{
    // Slot 3 has no user; the client is dropped with the same reason 11009, and the slot's logoff
    // flag is raised.
    message *msg = make_record(CLIENT_DISCONNECTED, {});
    msg->workstation_index = 3;
    msg->workstation_network_handle = 44;
    msg->reason_code = 11009;
    ASSERT_EQ(send(msg), EA_SUCCESS);
    auto ws = take(to_ws);
    ASSERT_EQ(ws.size(), 1u);
    EXPECT_EQ(ws[0]->tag, DROP_CLIENT);
    EXPECT_EQ(ws[0]->reason_code, 11009);
    EXPECT_EQ(logoff_flag(3), 1);
}

TEST_F(UserSessionRequests, BoxLogoffFlushIsRelayedFromEachSide)
{
    // A flush from the workstation side, user_type 0, is relayed to the FIX queue with user_type 1
    // and the same link index.
    message *from_ws = make_record(BOX_LOGOFF_FLUSH, {});
    from_ws->link_index = 1;
    from_ws->user_type = 0;
    ASSERT_EQ(send(from_ws), EA_SUCCESS);
    auto fix = take(to_fix);
    ASSERT_EQ(fix.size(), 1u);
    EXPECT_EQ(fix[0]->user_type, 1);
    EXPECT_EQ(fix[0]->link_index, 1);

    message *from_fix = make_record(BOX_LOGOFF_FLUSH, {});
    from_fix->link_index = 1;
    from_fix->user_type = 1;
    // This path calls the container directly on the input queue rather than through send; the
    // flush from the FIX side comes out on to_host.
    queue_append(input, from_fix);
    ASSERT_EQ(user_session_info_container_process_input_request_messages(container, input, to_host, to_fix,
                                                                         to_fix, to_console, nullptr),
              EA_SUCCESS);
    auto host = take(to_host);
    ASSERT_EQ(host.size(), 1u);
    EXPECT_EQ(host[0]->tag, BOX_LOGOFF_FLUSH);
}

TEST_F(UserSessionRequests, JournalDownloadNeedsALoggedOnUser)
{
    // Slot 2 has no logged-on user, so the journal request is dropped.
    message *free_slot = make_record(SECONDARY_JOURNAL_DOWNLOAD_REQUEST, vrx(1, 7000, 0, 40));
    free_slot->workstation_index = 2;
    free_slot->workstation_network_handle = 8;
    ASSERT_EQ(send(free_slot), EA_SUCCESS); // slot without a link: dropped
    EXPECT_TRUE(take(to_host).empty());

    log_on(0, 9, 12345);
    message *msg = make_record(SECONDARY_JOURNAL_DOWNLOAD_REQUEST, vrx(12345, 7000, 0, 40));
    msg->workstation_index = 0;
    msg->workstation_network_handle = 9;
    ASSERT_EQ(send(msg), EA_SUCCESS);
    auto host = take(to_host);
    ASSERT_EQ(host.size(), 1u);
    // The logged-on user's journal request reaches the host as a NORMAL_MESSAGE.
    EXPECT_EQ(host[0]->tag, NORMAL_MESSAGE);
}

TEST_F(UserSessionRequests, EverySlotCanHoldAnAdmittedUser)
{
    // Link 0 allows 1000 users, enough for all 2 * kMaxClients slots, workstation and FIX alike.
    set_link(0, 1, 100, 1000);
    for (uint16_t i = 0; i < 2 * kMaxClients; i++)
        ASSERT_EQ(send(sign_on_record(i, 100 + i, 1000 + i)), EA_SUCCESS);
    EXPECT_EQ(container->active_user_count, 2 * kMaxClients);
    for (uint16_t i = 0; i < 2 * kMaxClients; i++)
    {
        // It starts at 0xFFFF, so a lookup that wrote nothing cannot match any slot.
        uint16_t found = 0xFFFF;
        ASSERT_EQ(user_session_info_container_get_index(container, 1000 + i, USERID_KEY, &found, nullptr),
                  EA_SUCCESS);
        EXPECT_EQ(found, i);
    }
}

TEST_F(UserSessionRequests, UnknownTagsAreFreed)
{
    // No output follows on either side for this tag, and send still returns EA_SUCCESS.
    message *msg = make_record(SESSION_RECOVERY_FLUSH, {});
    ASSERT_EQ(send(msg), EA_SUCCESS);
    EXPECT_TRUE(take(to_host).empty());
    EXPECT_TRUE(take(to_ws).empty());
}
