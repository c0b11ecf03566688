// Requests resent as possible duplicates (PossDupFlag=Y): which requests of the dialect
// enter or change an order or an exercise request, which resent ones are held back (those
// that enter or change and that the session cannot tell it never took), and the
// application's answer: such a request is answered with a BusinessMessageReject that names
// it and reaches no queue, whether the session is ready or its journal download is under
// way, while a resent cancel goes on as any request and an order sent once goes on as ever.
#include <gtest/gtest.h>

#include "gateway/fix_network_handle/fix_possible_duplicate.h"
#include "gateway/fix_network_handle/fix_request_test_support.h"

using namespace fix_front_end_test;

namespace
{
const Fields NEW_ORDER = {{48, "35001"},   {21, "1"},      {55, "ZORAX"}, {460, "7"}, {167, "FUT"},
                          {200, "202612"}, {205, "31"},    {204, "1"},    {54, "1"},  {38, "50"},
                          {40, "2"},       {44, "123.45"}, {376, "1234"}, {11, "7"}};
const Fields CANCEL = {{48, "35001"}, {55, "ZORAX"}, {460, "7"}, {167, "FUT"}, {200, "202612"},
                       {205, "31"},   {54, "2"},     {40, "3"},  {37, "5.5"},  {11, "8"}};

// A message of the type with the body fields, and header fields besides its MsgType.
FIX::Message messageOf(const std::string &type, const Fields &body, const Fields &header = {})
{
    FIX::Message message;
    message.getHeader().setField(FIX::MsgType(type));
    for (const auto &field : header)
        message.getHeader().setField(field.first, field.second);
    for (const auto &field : body)
        message.setField(field.first, field.second);
    return message;
}

struct TypeCase
{
    const char *name;
    const char *type;
    Fields body;
    bool entersOrChanges;
};

// clang-format off
const TypeCase TYPE_CASES[] = {
    {"NewOrderSingle", "D", {}, true},
    {"OrderCancelReplaceRequest", "G", {}, true},
    {"OrderCancelRequest", "F", {}, false},
    {"TradingSessionStatusRequest", "g", {}, false},
    {"SpreadMultiLegSingle", "U1", {}, true},
    {"SpreadModification", "U2", {{6013, "N"}}, true},
    {"SpreadModificationWithoutCancelRemainingQty", "U2", {}, true},
    {"SpreadModificationWithAnUnknownCancelRemainingQty", "U2", {{6013, "X"}}, true},
    {"SpreadCancellation", "U2", {{6013, "Y"}}, false},
    {"NewExerciseRequest", "U4", {{712, "1"}}, true},
    {"ExerciseRequestReplaced", "U4", {{712, "2"}}, true},
    {"ExerciseRequestWithoutPosMaintAction", "U4", {}, true},
    {"ExerciseRequestCancelled", "U4", {{712, "3"}}, false},
    {"GiveUpReport", "U3", {}, false},
    {"ExecutionReport", "8", {}, false},
};
// clang-format on

class EntersOrChanges : public ::testing::TestWithParam<TypeCase>
{
};

TEST_P(EntersOrChanges, TheDialectsRequestsThatEnterOrChange)
{
    const TypeCase &c = GetParam();
    EXPECT_EQ(c.entersOrChanges, fixRequestEntersOrChanges(messageOf(c.type, c.body)));
}

INSTANTIATE_TEST_SUITE_P(Types, EntersOrChanges, ::testing::ValuesIn(TYPE_CASES),
                         [](const ::testing::TestParamInfo<TypeCase> &info)
                         { return std::string(info.param.name); });

struct HeldCase
{
    const char *name;
    const char *type;
    Fields body;
    const char *possDup; // PossDupFlag's text, or null when absent
    bool neverTaken;     // the session's answer
    bool held;
};

// clang-format off
const HeldCase HELD_CASES[] = {
    {"ResentOrderTheSessionCannotTell", "D", {}, "Y", false, true},
    {"ResentOrderNeverTaken", "D", {}, "Y", true, false},
    {"OrderSentOnce", "D", {}, nullptr, false, false},
    {"OrderMarkedN", "D", {}, "N", false, false},
    {"OrderWithAnUnreadablePossDupFlag", "D", {}, "X", false, false},
    {"ResentModification", "G", {}, "Y", false, true},
    {"ResentSpread", "U1", {}, "Y", false, true},
    {"ResentSpreadModification", "U2", {{6013, "N"}}, "Y", false, true},
    {"ResentExerciseRequest", "U4", {{712, "1"}}, "Y", false, true},
    {"ResentCancel", "F", {}, "Y", false, false},
    {"ResentSpreadCancellation", "U2", {{6013, "Y"}}, "Y", false, false},
    {"ResentExerciseCancellation", "U4", {{712, "3"}}, "Y", false, false},
    {"ResentSystemInformationRequest", "g", {}, "Y", false, false},
};
// clang-format on

class PossibleDuplicateHeld : public ::testing::TestWithParam<HeldCase>
{
};

TEST_P(PossibleDuplicateHeld, OnlyWhatEntersOrChangesAndCannotBeToldIsHeld)
{
    const HeldCase &c = GetParam();
    Fields header;
    if (c.possDup != nullptr)
        header[43] = c.possDup;
    EXPECT_EQ(c.held, fixPossibleDuplicateHeld(messageOf(c.type, c.body, header), c.neverTaken));
}

INSTANTIATE_TEST_SUITE_P(Requests, PossibleDuplicateHeld, ::testing::ValuesIn(HELD_CASES),
                         [](const ::testing::TestParamInfo<HeldCase> &info)
                         { return std::string(info.param.name); });

// A request as the engine hands it to the application, numbered past anything the client
// sent so that its answer is told apart.
FIX::Message delivered(char type, const Fields &body, int seqNum, bool possDup)
{
    FIX::Message message = request(type, body);
    message.getHeader().setField(FIX::MsgSeqNum(seqNum));
    if (possDup)
        message.getHeader().setField(FIX::PossDupFlag(true));
    return message;
}

// The test's thread stands in for the acceptor's, which hands the application each message
// of the client; the session asked for no gap, so nothing resent can be told never taken.
void deliver(ReadyClient &r, const FIX::Message &message)
{
    r.a.app->fromApp(message, ACCEPTOR_SESSION);
}

TEST(FixPossibleDuplicates, AResentOrderOutsideAnyGapIsAnsweredAndGoesNoFurther)
{
    HandlerLog log;
    ASSERT_NE(log.logger(), nullptr);
    ReadyClient r(log.logger());
    r.logOnReady();

    deliver(r, delivered('D', NEW_ORDER, 9001, true));
    const std::string reject = r.rejectOf(9001);
    EXPECT_EQ(tagValue(reject, 58), FIX_POSSIBLE_DUPLICATE_TEXT);
    EXPECT_EQ(tagValue(reject, 372), "D");
    EXPECT_EQ(tagValue(reject, 380), "0");
    EXPECT_EQ(r.side.take(r.side.toUserSession(), 50), nullptr) << "nothing for the exchange";
    EXPECT_TRUE(log.hasLine("Possible duplicate of type [D] with MsgSeqNum [9001] for Session id [" +
                                ACCEPTOR_SESSION.toString() +
                                "] not sent to the exchange, as the session cannot tell it never took it",
                            "fixNwInfoGate", "fix_session_callbacks.cpp"));

    // A cancel resent goes on; so does an order sent once.
    deliver(r, delivered('F', CANCEL, 9002, true));
    Record cancel(r.side.take(r.side.toUserSession()));
    ASSERT_NE(cancel, nullptr);
    EXPECT_EQ(get_i16_be(cancel->data, 10), 2070);
    deliver(r, delivered('D', NEW_ORDER, 9003, false));
    Record order(r.side.take(r.side.toUserSession()));
    ASSERT_NE(order, nullptr);
    EXPECT_EQ(get_i16_be(order->data, 10), 2000);
}

// Refused as "Journal Download In Progress", a resent order would invite its client to
// send it again as a new one.
TEST(FixPossibleDuplicates, AResentOrderIsAnsweredAsAPossibleDuplicateWhileTheJournalIsDownloaded)
{
    ReadyClient r;
    r.logOn(1);
    r.askForJournal(1);
    Record journal(r.side.take(r.side.toUserSession()));
    ASSERT_NE(journal, nullptr);

    deliver(r, delivered('D', NEW_ORDER, 9001, true));
    deliver(r, delivered('D', NEW_ORDER, 9002, false));

    EXPECT_EQ(tagValue(r.rejectOf(9001), 58), FIX_POSSIBLE_DUPLICATE_TEXT);
    EXPECT_EQ(tagValue(r.rejectOf(9002), 58), "Journal Download In Progress");
    EXPECT_EQ(r.side.take(r.side.toUserSession(), 50), nullptr);
}
} // namespace
