// Single orders of a FIX client against the application's acceptor, on loopback with a
// real initiator of the same engine: each request becomes the exchange's order record on
// the queue to the user session thread (the test plays that thread and the box
// communication thread through the queues), every field check answers with its
// BusinessMessageReject, and the gate refuses orders until the session is ready.
#include <gtest/gtest.h>

#include <map>
#include <thread>
#include <vector>

#include "gateway/fix_network_handle/fix_request_test_support.h"

using namespace fix_front_end_test;

namespace
{
// A customer's limit order for a future, and the cancellation and modification of an order.
const Fields NEW_ORDER = {{48, "35001"}, {21, "1"},       {55, "ZORAX"}, {460, "7"},
                          {167, "FUT"},  {200, "202612"}, {205, "31"},   {204, "0"},
                          {1, "ACC1"},   {440, "CLR01"},  {54, "1"},     {38, "50"},
                          {40, "2"},     {44, "123.45"},  {376, "1234"}, {11, "7"}};
// The cancellation carries no ComplianceId (376), HandlInst (21), OrderQty (38) or Account (1).
// Cases such as CancelWithoutComplianceId, CancelOrderQtyStored and CancelAccountStored start from
// it, add or change one of these, and check what lands in the record.
const Fields CANCEL = {{48, "35001"}, {55, "ZORAX"}, {460, "7"}, {167, "FUT"}, {200, "202612"},
                       {205, "31"},   {54, "2"},     {40, "3"},  {37, "5.5"},  {11, "8"}};
// The modification sets CumQty (14) to 20 against OrderQty 50, which the FirmModification golden
// expects as 30 remaining and 20 filled. It also carries tag 6000, which ModifyWithoutExchangeTime
// expects to be required, and it has no HandlInst.
const Fields MODIFY = {
    {48, "35001"}, {55, "ZORAX"}, {460, "7"},     {167, "FUT"}, {200, "202612"},
    {205, "31"},   {204, "1"},    {54, "1"},      {111, "5"},   {14, "20"},
    {38, "50"},    {40, "2"},     {44, "123.45"}, {59, "0"},    {6000, "20261209-04:15:30"},
    {37, "98765"}, {376, "1234"}, {11, "9"}};

// One request with one fault, or none.
struct FieldCase
{
    // Shown through SCOPED_TRACE, so a failure inside the shared loop names the case it came from.
    const char *name;
    // MsgType of the request, 'D', 'F' or 'G'. It picks the base fields through baseOf and is the
    // value expected back in the reject's RefMsgType (372).
    char type;
    // Applied over the base by with(). Where a change gives an empty value, the case expects a
    // "Field not found" reject for that tag, so the field is then absent from the request.
    Fields changes;
    // When null, the test takes the order record from the user session queue and compares bytes,
    // instead of waiting for a reject.
    const char *text;  // the reject's Text, or null when the request passes
    // The rejects in the table use 5 with every "Field not found" text and 0 with every other
    // check. For a passing case such as StrikeJustBelowTheLimit, 78 means the bytes are read from
    // offset 78 of the record.
    int reason;        // BusinessRejectReason, or the record offset to look at when it passes
    // After strip, half its length is the byte count compared. So "0816" compares two bytes and
    // "20202020202020202020" compares ten.
    const char *bytes; // the bytes expected there
};

// clang-format off
const FieldCase FIELD_CASES[] = {
    {"SecurityIdZero", 'D', {{48, "0"}}, "Invalid value for field id 48", 0, nullptr},
    {"SecurityIdLetters", 'D', {{48, "ABC"}}, "Invalid value for field id 48", 0, nullptr},
    {"SecurityIdTooWide", 'D', {{48, "99999999999"}}, "Invalid value for field id 48", 0, nullptr},
    {"SecurityIdMissing", 'D', {{48, ""}}, "Field not found 48", 5, nullptr},
    {"HandlInstTwo", 'D', {{21, "2"}}, "HandInst is Invalid", 0, nullptr},
    {"SymbolOfElevenCharacters", 'D', {{55, "ABCDEFGHIJK"}}, "Invalid Length for field id 55", 0, nullptr},
    {"ProductSix", 'D', {{460, "6"}}, "Product is Invalid", 0, nullptr},
    {"ProductMissing", 'D', {{460, ""}}, "Field not found 460", 5, nullptr},
    {"SecurityTypeOther", 'D', {{167, "CS"}}, "SecurityType is Invalid", 0, nullptr},
    {"StrikeTooHigh", 'D', {{167, "OPT"}, {202, "10000000"}, {201, "1"}, {206, "L"}},
     "Invalid value for field id 202", 0, nullptr},
    {"StrikeJustBelowTheLimit", 'D', {{167, "OPT"}, {202, "9999999"}, {201, "1"}, {206, "L"}}, nullptr, 78,
     "3b9ac99c"},
    {"StrikeDigitsBeyondHundredthsDropped", 'D', {{167, "OPT"}, {202, "1234.567"}, {201, "0"}, {206, "S"}},
     nullptr, 78, "0001e240 5045"},
    {"StrikeMissing", 'D', {{167, "OPT"}, {201, "1"}, {206, "L"}}, "Field not found 202", 5, nullptr},
    {"PutOrCallTwo", 'D', {{167, "OPT"}, {202, "100"}, {201, "2"}, {206, "L"}}, "PutOrCall is Invalid", 0,
     nullptr},
    {"OptAttributeOther", 'D', {{167, "OPT"}, {202, "100"}, {201, "1"}, {206, "X"}}, "OptAttribute is Invalid", 0,
     nullptr},
    {"MaturityOfEightCharacters", 'D', {{200, "20261231"}}, "Invalid Length for field id 200", 0, nullptr},
    {"MaturityDayOfOneCharacter", 'D', {{205, "5"}}, "Invalid Length for field id 205", 0, nullptr},
    {"CustomerOrFirmTwo", 'D', {{204, "2"}}, "CustomerOrFirm is Invalid", 0, nullptr},
    {"CustomerWithoutClearingAccount", 'D', {{440, ""}}, "Field not found 440", 5, nullptr},
    {"CustomerWithoutAccount", 'D', {{1, ""}}, "Field not found 1", 5, nullptr},
    {"AccountOfElevenCharacters", 'D', {{1, "ABCDEFGHIJK"}}, "Invalid Length for field id 1", 0, nullptr},
    {"ClearingAccountOfThirteen", 'D', {{440, "ABCDEFGHIJKLM"}}, "Invalid Length for field id 440", 0, nullptr},
    {"FirmIgnoresAccounts", 'D', {{204, "1"}, {1, "ABCDEFGHIJK"}, {440, ""}}, nullptr, 106,
     "20202020202020202020"},
    {"SideThree", 'D', {{54, "3"}}, "Side is Invalid", 0, nullptr},
    {"MaxFloorAtTheLimit", 'D', {{111, "999999999"}}, "Invalid value for field id 111", 0, nullptr},
    {"MaxFloorTooNegative", 'D', {{111, "-3000000000"}}, "Invalid value for field id 111", 0, nullptr},
    {"MaxFloorCopied", 'D', {{111, "25"}}, nullptr, 120, "00000019 00000019"},
    {"OrderQtyZero", 'D', {{38, "0"}}, "Invalid value for field id 38", 0, nullptr},
    {"OrderQtyAtTheLimit", 'D', {{38, "999999999"}}, "Invalid value for field id 38", 0, nullptr},
    {"OrderQtyJustBelowTheLimit", 'D', {{38, "999999998"}}, nullptr, 128, "3b9ac9fe 3b9ac9fe"},
    {"OrdTypeFive", 'D', {{40, "5"}}, "OrdType is Invalid", 0, nullptr},
    {"LimitPriceZero", 'D', {{44, "0"}}, "Invalid value for field id 44", 0, nullptr},
    {"LimitPriceMissing", 'D', {{44, ""}}, "Field not found 44", 5, nullptr},
    {"MarketOrderReadsNoPrice", 'D', {{40, "1"}, {44, "0"}}, nullptr, 140, "00000000"},
    {"StopOrderWithoutStopPx", 'D', {{40, "3"}}, "Field not found 99", 5, nullptr},
    {"StopPxTooHigh", 'D', {{40, "3"}, {99, "10000000"}}, "Invalid value for field id 99", 0, nullptr},
    {"StopPxNegative", 'D', {{40, "3"}, {99, "-1.5"}}, "Invalid value for field id 99", 0, nullptr},
    {"StopPxZero", 'D', {{40, "4"}, {99, "0"}}, nullptr, 144, "00000000"},
    {"StopOrderBookAndFlag", 'D', {{40, "3"}, {99, "12.345"}}, nullptr, 140, "00000000 000004d2"},
    {"TimeInForceGoodTillCancel", 'D', {{59, "1"}}, "Unsupported value for TimeInForce ", 0, nullptr},
    {"TimeInForceDay", 'D', {{59, "0"}}, nullptr, 164, "0800"},
    {"ComplianceIdMissing", 'D', {{376, ""}}, "Field not found 376", 5, nullptr},
    {"ClOrdIdAboveTheLimit", 'D', {{11, "2000000001"}}, "Invalid value for field id 11", 0, nullptr},
    {"ClOrdIdOfLetters", 'D', {{11, "ABC"}}, nullptr, 220, "00000000"},
    {"ClOrdIdMissing", 'D', {{11, ""}}, "Field not found 11", 5, nullptr},
    {"CancelWithoutComplianceId", 'F', {}, nullptr, 224, "0000000000000000"},
    {"CancelReadsNoHandlInst", 'F', {{21, "2"}}, nullptr, 10, "0816"},
    {"CancelOrderQtyZero", 'F', {{38, "0"}}, "Invalid value for field id 38", 0, nullptr},
    {"CancelOrderQtyStored", 'F', {{38, "70"}}, nullptr, 128, "00000046 00000046"},
    {"CancelAccountStored", 'F', {{1, "ACC2"}}, nullptr, 106, "41434332202020202020"},
    {"CancelAccountOfElevenCharacters", 'F', {{1, "ABCDEFGHIJK"}}, "Invalid Length for field id 1", 0, nullptr},
    {"CancelWithoutOrderId", 'F', {{37, ""}}, "Field not found 37", 5, nullptr},
    {"CancelWithoutOrdType", 'F', {{40, ""}}, "Field not found 40", 5, nullptr},
    {"CancelSideOther", 'F', {{54, "5"}}, "Side is Invalid", 0, nullptr},
    {"ModifyOrderQtyEqualToCumQty", 'G', {{38, "20"}}, "OrderQty lesser than CumQty ", 0, nullptr},
    {"ModifyWithoutHandlInst", 'G', {}, nullptr, 10, "07f8"},
    {"ModifyWithHandlInstTwo", 'G', {{21, "2"}}, nullptr, 10, "07f8"},
    {"ModifyWithoutExchangeTime", 'G', {{6000, ""}}, "Field not found 6000", 5, nullptr},
    {"ModifyCumQtyAtTheLimit", 'G', {{14, "999999999"}}, "Invalid value for field id 14", 0, nullptr},
    {"ModifyWithoutCumQty", 'G', {{14, ""}}, "Field not found 14", 5, nullptr},
    {"ModifyWithoutComplianceId", 'G', {{376, ""}}, "Field not found 376", 5, nullptr},
    {"ModifyWithoutOrderId", 'G', {{37, ""}}, "Field not found 37", 5, nullptr},
    {"ModifyStopPxNegative", 'G', {{40, "4"}, {99, "-0.01"}}, "Invalid value for field id 99", 0, nullptr},
    {"ModifyImmediateOrCancel", 'G', {{59, "3"}}, nullptr, 164, "0210"},
};
// clang-format on

const Fields &baseOf(char type)
{
    // Any type other than 'D' or 'F' gets MODIFY, so 'G' and any unexpected letter share the same
    // base.
    return type == 'D' ? NEW_ORDER : type == 'F' ? CANCEL : MODIFY;
}
} // namespace

// Sends four complete requests on a ready session and compares each record on the user session
// queue byte for byte with its golden. It also checks the routing fields, the transcode and the
// sequence number that the handler sets around the data.
TEST(FixOrderRequests, EachRequestBecomesTheExchangeOrderRecord)
{
    ReadyClient r;
    // logOnReady brings the session through logon to the state where orders pass.
    // GateRefusesOrdersUntilTheSessionIsReady shows what each earlier state answers instead.
    r.logOnReady();

    // One request together with the full record it must give, written as hex with spaces and with
    // comments between the segments.
    struct Golden
    {
        const char *name;
        char type;
        // The second golden is derived from NEW_ORDER by with(), which replaces or adds twenty
        // fields, among them the option's strike, PutOrCall and OptAttribute that NEW_ORDER lacks.
        Fields fields;
        // Compared with the record's transcode field. Other tests read the same value as a
        // big-endian 16-bit number at offset 10 of the data, as in the 2040 of the modification.
        int16_t transcode;
        // Adjacent string literals form one string; strip drops the spaces before the comparison
        // with hexOf.
        const char *hex;
    };
    // clang-format off
    const Golden goldens[] = {
        {"CustomerLimitFuture", 'D', NEW_ORDER, 2000,
         "000003e9 00000000 5a4f 07d0 0000 000000000000000000000000000000000000000000000000 00f0" // header
         "20 0000000000 20 000000 20202020"           // 40 marker, 46 modification marker, 50 blanks
         "000088b9 465554494458 5a4f5241582020202020" // 54 token, 58 FUTIDX, 64 symbol
         "5867cef8 ffffffff 5858 0000"                // 74 expiry 2026-12-31 15:30, 78 strike, 82 XX, 84
         "2020202020 000000 20 000000"                // 86 blanks, 94 blank
         "0000000000000000 41434331202020202020"      // 98 order number, 106 account
         "0001 0001 00000000 00000000 00000032 00000032 00000000" // 116 book, side, volumes
         "00003039 00000000 000000000000000000000000 00000000"    // 140 price, trigger, 160 time
         "0800 0001 000003e9 4d454d4252"              // 164 flags, branch, trader, broker
         "202020202020202020202020202020202020202020202020 4f" // 177 blanks, 201 'O'
         "434c523031 20202020202020 0001 000a 55 50"  // 202 settlor, pro/client, 10, U, P
         "07000000 4093480000000000 0000000000000000"}, // 220 ClOrdID, compliance
        {"FirmStopLimitOptionImmediateOrCancel", 'D',
         with(NEW_ORDER, {{48, "42"}, {55, "ZORAXMID01"}, {460, "5"}, {167, "OPT"}, {202, "1234.567"},
                          {201, "1"}, {206, "S"}, {200, "202701"}, {205, "28"}, {204, "1"}, {1, "IGNORED"},
                          {54, "2"}, {111, "10"}, {38, "100.9"}, {40, "4"}, {99, "99.5"}, {44, "100.25"},
                          {59, "3"}, {376, "98765"}, {11, "2000000000"}}),
         2000,
         "000003e9 00000000 5a4f 07d0 0000 000000000000000000000000000000000000000000000000 00f0"
         "20 0000000000 20 000000 20202020"
         "0000002a 4f505453544b 5a4f5241584d49443031" // OPTSTK, ZORAXMID01
         "588cb8f8 0001e240 4345 0000"                // 2027-01-28 15:30, strike 1234.56, CE
         "2020202020 000000 20 000000"
         "0000000000000000 20202020202020202020"
         "0003 0002 0000000a 0000000a 00000064 00000064 00000000" // book 3, side 2, disclosed 10, qty 100
         "00002729 000026de 000000000000000000000000 00000000"    // price 100.25, trigger 99.50
         "2200 0001 000003e9 4d454d4252"                          // stop + immediate or cancel
         "202020202020202020202020202020202020202020202020 4f"
         "202020202020202020202020 0002 000a 55 50"
         "00943577 40f81cd000000000 0000000000000000"},
        {"StopCancellation", 'F', CANCEL, 2070,
         "000003e9 00000000 5a4f 0816 0000 000000000000000000000000000000000000000000000000 00f0"
         "20 0000000000 54 000000 20202020"           // modification marker 'T'
         "000088b9 465554494458 5a4f5241582020202020"
         "5867cef8 ffffffff 5858 0000"
         "2020202020 000000 20 000000"
         "4016000000000000 20202020202020202020"      // order number 5.5
         "0003 0002 00000000 00000000 00000000 00000000 00000000"
         "00000000 00000000 000000000000000000000000 00000000"
         "2000 0001 000003e9 4d454d4252"              // stop flag only
         "202020202020202020202020202020202020202020202020 4f"
         "202020202020202020202020 0000 000a 55 50"
         "08000000 0000000000000000 0000000000000000"},
        {"FirmModification", 'G', MODIFY, 2040,
         "000003e9 00000000 5a4f 07f8 0000 000000000000000000000000000000000000000000000000 00f0"
         "20 0000000000 54 000000 20202020"
         "000088b9 465554494458 5a4f5241582020202020"
         "5867cef8 ffffffff 5858 0000"
         "2020202020 000000 20 000000"
         "40f81cd000000000 20202020202020202020"      // order number 98765
         "0001 0001 00000005 00000000 0000001e 0000001e 00000014" // disclosed 5, 50 - 20, filled 20
         "00003039 00000000 000000000000000000000000 584a7d3a"    // modified at 2026-12-09 04:15:30 UTC
         "0810 0001 000003e9 4d454d4252"              // day, modified
         "202020202020202020202020202020202020202020202020 4f"
         "202020202020202020202020 0002 000a 55 50"
         "09000000 4093480000000000 0000000000000000"},
    };
    // clang-format on
    uint32_t lastSequence = 0;
    // Requests go one at a time and each record is taken before the next send. This pairs every
    // record with its golden and makes the sequence check below meaningful.
    for (const auto &golden : goldens)
    {
        SCOPED_TRACE(golden.name);
        r.send(golden.type, golden.fields);
        // take returns the message put towards the user session thread, or null when none arrives,
        // which the next line turns into a failure.
        Record order(r.side.take(r.side.toUserSession()));
        ASSERT_NE(order, nullptr);
        // ASSERT ends the whole test at the first wrong length, before a long and unreadable hex
        // mismatch.
        ASSERT_EQ(order->data_length, 240);
        // Every byte of the record counts, the space-filled blanks included, so a field moved by
        // one byte fails here.
        EXPECT_EQ(hexOf(order.get()), strip(golden.hex));
        EXPECT_EQ(order->tag, NORMAL_MESSAGE);
        EXPECT_EQ(order->user_type, 1);
        EXPECT_EQ(order->workstation_index, CLIENT_INDEX);
        EXPECT_EQ(order->workstation_network_handle, HANDLE);
        // logOnReady has assigned link 0. The gate test expects 65535 while no link is assigned
        // yet.
        EXPECT_EQ(order->link_index, 0);
        EXPECT_EQ(order->transcode, golden.transcode);
        // Sequence numbers must rise strictly from record to record. lastSequence starts at 0, so
        // the first record must carry at least 1.
        EXPECT_GT(order->sequence_number, lastSequence);
        lastSequence = order->sequence_number;
    }
    // None of the four requests produced a BusinessMessageReject (35=j) at the client.
    EXPECT_EQ(r.client.application.firstOfType("j"), "");
}

// Runs every FIELD_CASES entry on one ready session. Each request is the base of its type with one
// change, and it either yields a record holding the expected bytes or a reject with the expected
// Text, reason and RefMsgType.
TEST(FixOrderRequests, EveryFieldCheckAnswersWithItsReject)
{
    ReadyClient r;
    r.logOnReady();
    for (const auto &c : FIELD_CASES)
    {
        SCOPED_TRACE(c.name);
        // send returns the MsgSeqNum it used, which rejectOf uses to find the reject that refers
        // to this request.
        const int seqNum = r.send(c.type, with(baseOf(c.type), c.changes));
        if (c.text == nullptr)
        {
            Record order(r.side.take(r.side.toUserSession()));
            ASSERT_NE(order, nullptr);
            const std::string expected = strip(c.bytes);
            // For CancelReadsNoHandlInst the expected string is "0816", so two bytes from offset
            // 10 are compared. That shows the cancel's transcode is unchanged by an extra
            // HandlInst.
            EXPECT_EQ(bytesAt(order.get(), static_cast<uint32_t>(c.reason),
                              static_cast<uint32_t>(expected.size() / 2)),
                      expected);
            continue;
        }
        // An empty string means no reject referring to seqNum arrived, which the next line treats
        // as fatal.
        const std::string reject = r.rejectOf(seqNum);
        ASSERT_NE(reject, "");
        EXPECT_EQ(tagValue(reject, 58), c.text);
        // The reason is compared as text, so a reason of 5 must arrive as "5".
        EXPECT_EQ(tagValue(reject, 380), std::to_string(c.reason));
        EXPECT_EQ(tagValue(reject, 372), std::string(1, c.type));
        // The record was dropped: nothing went towards the exchange.
        EXPECT_EQ(r.side.take(r.side.toUserSession(), 50), nullptr);
    }
    // No field check may raise the shutdown flag: a bad request is answered, not treated as a
    // failure of a gateway thread.
    EXPECT_EQ(r.side.shutdown.load(), 0);
}

// Walks one session through the gate's states and checks the answer in each one. The states are:
// logged on but awaiting system information, journal download under way, ready without a link, and
// ready with a link.
TEST(FixOrderRequests, GateRefusesOrdersUntilTheSessionIsReady)
{
    ReadyClient r;
    r.logOn(1);

    // Logged on, system information request still awaited.
    for (char type : {'D', 'F', 'G'})
    {
        // Each of the three order types gets the same Text asking for 35=g, with reason 0.
        const std::string reject = r.rejectOf(r.send(type, baseOf(type)));
        EXPECT_EQ(tagValue(reject, 58), "Message type Invalid, Expecting System Information In(35=g)")
            << type;
        EXPECT_EQ(tagValue(reject, 380), "0");
    }
    // Journal download under way.
    r.askForJournal(1);
    // The journal request is the record whose transcode at offset 10 is 7000. Taking it leaves the
    // queue empty for the check after the refused order.
    Record journal(r.side.take(r.side.toUserSession()));
    ASSERT_NE(journal, nullptr);
    EXPECT_EQ(get_i16_be(journal->data, 10), 7000);
    EXPECT_EQ(tagValue(r.rejectOf(r.send('D', NEW_ORDER)), 58), "Journal Download In Progress");
    // The refused order left nothing on the queue towards the exchange.
    EXPECT_EQ(r.side.take(r.side.toUserSession(), 50), nullptr);

    // The test answers as the user session thread through the queue from it. waitFor("h") then
    // waits until the client has received a message of type h, after which orders are taken.
    put(r.side.fromUserSession(), zeroReply(40, 7031, 0, CLIENT_INDEX, HANDLE));
    ASSERT_TRUE(r.client.waitFor("h"));
    // Ready, but no link yet: the allowance of two requests is not renewed.
    for (int i = 0; i < 2; ++i)
    {
        r.send('D', NEW_ORDER);
        Record order(r.side.take(r.side.toUserSession()));
        ASSERT_NE(order, nullptr);
        // With no link assigned, the record's link_index is 65535.
        EXPECT_EQ(order->link_index, 65535);
    }
    // The third request is refused whatever its type, here a cancel, with reason 4.
    const std::string refused = r.rejectOf(r.send('F', CANCEL));
    EXPECT_EQ(tagValue(refused, 58), "System is not ready to accept requests.");
    EXPECT_EQ(tagValue(refused, 380), "4");
    EXPECT_EQ(r.side.take(r.side.toUserSession(), 50), nullptr);

    // Once assignLink has run, requests flow again, and the modification reaches the queue with
    // its transcode 2040.
    r.assignLink();
    r.send('G', MODIFY);
    Record modification(r.side.take(r.side.toUserSession()));
    ASSERT_NE(modification, nullptr);
    EXPECT_EQ(get_i16_be(modification->data, 10), 2040);
}

// From the gateway's request to stop on (and after a thread's failure), no application
// message is taken: each, of whatever type, is answered with the reject that says the
// system is not ready, naming it, and each refusal has its line; nothing goes towards the
// exchange.
TEST(FixOrderRequests, GateAnswersEveryMessageWithARejectOnceTheGatewayStops)
{
    HandlerLog log;
    ASSERT_NE(log.logger(), nullptr);
    // HandlerLog captures the handler's log lines so that hasLine can look for them; the client is
    // built with its logger.
    ReadyClient r(log.logger());
    r.logOnReady();
    r.send('D', NEW_ORDER);
    Record before(r.side.take(r.side.toUserSession()));
    // One order passes before the flag is set, which shows the refusals below come from the flag
    // and not from the session's state.
    ASSERT_NE(before, nullptr);

    const std::string id = ACCEPTOR_SESSION.toString();
    // Checks one refused message: its reject fields and the matching log line. An ASSERT inside
    // the lambda returns only from the lambda, so the other checks of that call are skipped while
    // the test goes on.
    auto expectRefused = [&](char type, int seqNum)
    {
        const std::string reject = r.rejectOf(seqNum);
        ASSERT_NE(reject, "") << type;
        EXPECT_EQ(tagValue(reject, 58), "System is not ready to accept requests.") << type;
        EXPECT_EQ(tagValue(reject, 380), "4") << type;
        EXPECT_EQ(tagValue(reject, 372), std::string(1, type));
        EXPECT_TRUE(log.hasLine("The gateway is stopping: refused the message of type [" +
                                    std::string(1, type) + "] with MsgSeqNum [" + std::to_string(seqNum) +
                                    "] for Session id [" + id + "]",
                                "fixNwInfoGate", "fix_session_callbacks.cpp"))
            << type;
    };
    // While stopping is set, every application message is refused, not only orders. The loop
    // covers D, F and G, and then a TradingSessionStatusRequest (g) follows.
    ea_flag_set(&r.side.stopping, 1);
    for (char type : {'D', 'F', 'G'})
        expectRefused(type, r.send(type, baseOf(type)));
    // Built as a typed FIX 4.2 message with tag 6015 set to 0, and sent through the overload of
    // send that takes a whole message.
    FIX42::TradingSessionStatusRequest status(FIX::TradSesReqID("2"), FIX::SubscriptionRequestType('0'));
    status.setField(FIX::IntField(6015, 0));
    expectRefused('g', r.send(status));
    EXPECT_EQ(r.side.take(r.side.toUserSession(), 50), nullptr);

    // A thread that failed raised the shutdown flag itself: the same answer.
    ea_flag_set(&r.side.stopping, 0);
    // stopping is cleared first, so that shutdown alone must cause this refusal.
    ea_flag_set(&r.side.shutdown, 1);
    expectRefused('D', r.send('D', NEW_ORDER));
    EXPECT_EQ(r.side.take(r.side.toUserSession(), 50), nullptr);
}

// The engine goes on reading a session after the gateway's Logout until the client answers
// it, and takes the number of what comes meanwhile: an order that crosses the Logout is
// refused like any other at the stop, and the reject stands in the gateway's store, from
// which the engine resends it when the client, back after the restart, asks for the gap.
TEST(FixOrderRequests, AnOrderThatCrossesTheGatewaysLogoutIsNumberedAndRefused)
{
    HandlerLog log;
    ASSERT_NE(log.logger(), nullptr);
    ReadyClient r(log.logger());
    r.logOnReady();
    // holdLogouts keeps the client from answering the gateway's Logout, so the session stays open
    // while the order is sent.
    r.client.application.holdLogouts();
    ea_flag_set(&r.side.stopping, 1);
    // fix_nw_info_stop runs on its own thread because it waits for the Logout to be answered. The
    // thread is joined only after releaseLogouts.
    std::thread stop([&] { fix_nw_info_stop(r.a.app); });
    // Waits until the gateway's Logout has reached the client and been held there.
    ASSERT_TRUE(fix_test::waitUntil([&] { return r.client.application.logoutsHeld() == 1; }));
    const int seqNum = r.send('D', NEW_ORDER);
    const std::string line = "The gateway is stopping: refused the message of type [D] with MsgSeqNum [" +
                             std::to_string(seqNum) + "] for Session id [" + ACCEPTOR_SESSION.toString() +
                             "]";
    // The refusal is logged on the acceptor's thread, so the test polls for the line rather than
    // checking once.
    EXPECT_TRUE(
        fix_test::waitUntil([&] { return log.hasLine(line, "fixNwInfoGate", "fix_session_callbacks.cpp"); }));
    FIX::Session *session = FIX::Session::lookupSession(ACCEPTOR_SESSION);
    ASSERT_NE(session, nullptr);
    // The expected target number is one past the order's own, which shows the engine counted the
    // order even though the application refused it.
    EXPECT_EQ(session->getExpectedTargetNum(), seqNum + 1) << "its number is taken";
    std::vector<std::string> stored;
    // Reads every message the gateway has sent so far, numbers 1 up to one below its next sender
    // number; the last of them should be the reject.
    session->getStore()->get(1, session->getExpectedSenderNum() - 1, stored);
    ASSERT_FALSE(stored.empty());
    const std::string reject = stored.back();
    EXPECT_NE(reject.find(std::string("\x01") + "35=j\x01"), std::string::npos)
        << "the reject is stored for the gap fill";
    // The stored reject's RefSeqNum (45) names the order's MsgSeqNum.
    EXPECT_NE(reject.find(std::string("\x01") + "45=" + std::to_string(seqNum) + "\x01"), std::string::npos);
    r.client.application.releaseLogouts();
    stop.join();
    // The session's end is told to the user session thread; no order goes there.
    while (message *next = r.side.take(r.side.toUserSession(), 50))
    {
        // NORMAL_MESSAGE is the tag the order records carry, so none of these may have it.
        EXPECT_NE(next->tag, NORMAL_MESSAGE);
        message_destroy(next);
    }
}

// A message handled for a session that holds no slot is answered with a Logout whose Text is
// "Session Not Found".
TEST(FixOrderRequests, UnknownSessionIsLoggedOut)
{
    ReadyClient r;
    r.logOn(0);
    // The gate never hands over a message without a slot; the handler itself must still
    // end such a session. Taking the lock orders this thread after the acceptor's work.
    r.a.app->fixNwInfoValidClientCount();
    // logOn(0) left the session without a slot, which is the precondition of this test.
    ASSERT_EQ(r.a.app->m_currentSessionIndex, FIX_NO_SESSION_INDEX);
    // onMessage is called directly, passing the gate by, with a cancel built from CANCEL.
    r.a.app->onMessage(build<FIX42::OrderCancelRequest>(CANCEL), ACCEPTOR_SESSION);
    ASSERT_TRUE(r.client.waitFor("5"));
    EXPECT_EQ(tagValue(r.client.application.firstOfType("5"), 58), "Session Not Found");
    // What follows on the queue is the end of the session, never an order.
    Record next(r.side.take(r.side.toUserSession(), 200));
    // A CLIENT_DISCONNECTED may or may not arrive within the wait of 200; its tag is checked only
    // when it does.
    if (next != nullptr)
    {
        EXPECT_EQ(next->tag, CLIENT_DISCONNECTED);
    }
}

// With shutdown set, the handler takes a new order silently: nothing reaches the queue, and no
// reject (j) and no Logout (5) reach the client.
TEST(FixOrderRequests, NewOrderDuringShutdownGetsNoAnswer)
{
    ReadyClient r;
    r.logOnReady();
    ea_flag_set(&r.side.shutdown, 1);
    // As in UnknownSessionIsLoggedOut, this call takes the lock so that the direct onMessage
    // follows the acceptor's work.
    r.a.app->fixNwInfoValidClientCount();
    r.a.app->onMessage(build<FIX42::NewOrderSingle>(NEW_ORDER), ACCEPTOR_SESSION);
    EXPECT_EQ(r.side.take(r.side.toUserSession(), 200), nullptr);
    EXPECT_EQ(r.client.application.firstOfType("j"), "");
    EXPECT_EQ(r.client.application.firstOfType("5"), "");
}

// Each order handler is given its request, its source file and two lines: the one logged when the
// record goes to the user session module, and the one logged when the session is not in the client
// list.
TEST(FixOrderRequests, EachHandlerLogsItsOwnLines)
{
    const std::string id = ACCEPTOR_SESSION.toString();
    expectHandlerLines(
        request('D', NEW_ORDER), "fix_order_requests.cpp",
        "Sending newSingleOrder message of session index[0] and Fix Nw handle [1] to User Session Module",
        "Session id [" + id +
            "] not found in the fix_client_list.Hence not processing the NewOrderSingle message");
    expectHandlerLines(
        request('F', CANCEL), "fix_order_requests.cpp",
        "Sending OrderCancelRequest message of session index[0] and Fix Nw handle [1] to User Session Module",
        "Session id [" + id + "] not found in the fix_client_list.Hence not processing OrderCancelRequest.");
    expectHandlerLines(
        request('G', MODIFY), "fix_order_requests.cpp",
        "Sending OrderCancelReplaceRequest message of session index[0] and Fix Nw handle [1] to User Session Module",
        "Session id [" + id +
            "] not found in the fix_client_list. Hence not processing OrderCancelReplaceRequest");
}
