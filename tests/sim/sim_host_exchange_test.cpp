// The simulated exchange behind the box: user sign-on with known users and refusals,
// system information, orders through entry, modification, cancellation and trades, sign-off,
// status queries and unsolicited records, driven by a scripted gateway with its own framing.
#include <gtest/gtest.h>
#include <lzo/lzo1z.h>

#include <memory>

#include "sim/host/sim_host.h"
#include "sim/host/sim_host_box.h"
#include "tests/sim/sim_host_peer.h"

using namespace sim_host_test;

namespace
{

const char *k_first_order = "430c6bf526340008"; // 1000000000000001 as a big-endian double

// Sets up box 101 with the given exchange options and faults, signs it on as frame 1 and waits for
// the box parameters. Every test therefore starts with a signed-on box and next at 2.
class exchange_fixture
{
  public:
    explicit exchange_fixture(qel_sim::exchange_options exchange = {}, qel_sim::box_faults faults = {})
    {
        EXPECT_TRUE(host.start());
        qel_sim::box_options options;
        options.box_id = 101;
        box.reset(new qel_sim::sim_box_host(host, options, exchange));
        box->set_faults(faults);
        EXPECT_TRUE(gateway.connect(host.port()));
        // next++ numbers the sign-on 1 and leaves next at 2 for ask.
        EXPECT_TRUE(gateway.send(packet({box_sign_on(101, "12345")}), next++, 0));
        peer_frame f;
        // receive_transcode skips the 23001 response and stops at the parameters, which come
        // second.
        EXPECT_TRUE(gateway.receive_transcode(23007, &f));
    }
    // Reverse order: socket, then the box built on the host, then the host.
    ~exchange_fixture()
    {
        gateway.close();
        box.reset();
        host.stop();
    }

    // Sends one record numbered in turn and returns the records of the host's answer
    // (acknowledgements are skipped); compressed entries are returned as they are.
    bytes ask(const bytes &record)
    {
        // Every frame sent here reports 0 as its last received number.
        EXPECT_TRUE(gateway.send(packet({record}), next++, 0));
        peer_frame f;
        // Loops until a frame whose first record is not 25003, the acknowledgement, and returns
        // that whole body, count word included. If a receive times out first, the test is marked
        // failed and an empty body is returned.
        while (gateway.receive(&f))
        {
            if (f.transcode() != 25003)
                return f.body;
        }
        ADD_FAILURE() << "no answer to " << be16(record, 0);
        return bytes();
    }

    // The one plain record of an answer.
    bytes ask_one(const bytes &record)
    {
        bytes body = ask(record);
        // Requires exactly one record in the reply, then drops the two-byte count so that offsets
        // become record offsets.
        EXPECT_EQ(be16(body, 0), 1u);
        return bytes(body.begin() + 2, body.end());
    }

    void sign_on(uint32_t user, const std::string &password = "secret")
    {
        bytes reply = ask_one(user_sign_on(user, password));
        // The user sign-on reply is transcode 2301, with its error word at offset 12; zero means
        // accepted.
        ASSERT_EQ(be16(reply, 0), 2301);
        ASSERT_EQ(be16(reply, 12), 0);
    }

    qel_sim::sim_host host;
    std::unique_ptr<qel_sim::sim_box_host> box;
    peer gateway;
    // The gateway's next frame number. ask increments it on every send, so frames stay consecutive
    // throughout a test.
    uint16_t next = 1;
};

} // namespace

// Takes one user through sign-on, a 1600 request, entry, modification, refused changes,
// cancellation, sign-off and a box status query, checking each reply record.
TEST(SimHostExchange, AUserSignsOnTradesAndSignsOff)
{
    exchange_fixture t;
    bytes sign_on = t.ask_one(user_sign_on(1001, "secret"));
    // The 214-byte reply shows user 1001 (0x000003e9) in the header and again at offset 40, with
    // its length 0x00d6 at offset 38.
    EXPECT_EQ(sign_on, layout(214, {{0, "08fd 00000000 2020 000003e9 0000"},
                                    {38, "00d6 000003e9 20202020202020202020"}}));
    // The 1600 request is answered by a 48-byte record with transcode 0x0641 (1601).
    EXPECT_EQ(t.ask_one(exchange_record(1600, 1001, 44)),
              layout(48, {{0, "0641 00000000 0120 000003e9 0000 0000000000000001"}, {38, "0030 0001"}}));

    // An entry (20000) is confirmed by a 156-byte 20073 record. The first order gets number
    // 1000000000000001, written at offset 56 as a big-endian double.
    bytes entered = t.ask_one(order_entry(1001, 1, 75, 123456, 77));
    ASSERT_EQ(entered.size(), 156u);
    EXPECT_EQ(be16(entered, 0), 20073);
    EXPECT_EQ(be32(entered, 6), 1001u);
    EXPECT_EQ(be16(entered, 10), 0);
    EXPECT_EQ(bytes(entered.begin() + 56, entered.begin() + 64), from_hex(k_first_order));
    EXPECT_EQ(be32(entered, 86), 75u) << "remaining";
    EXPECT_EQ(be32(entered, 98), 123456u) << "price";
    EXPECT_EQ(be32(entered, 144), 77u) << "client order number";
    ASSERT_EQ(t.box->orders().size(), 1u);

    // A modification (20040) is answered with 20074, carrying the new volume 50, price 120000 and
    // client order 78.
    bytes modified = t.ask_one(order_change(20040, 1001, k_first_order, 50, 120000, 78));
    EXPECT_EQ(be16(modified, 0), 20074);
    EXPECT_EQ(be32(modified, 86), 50u);
    EXPECT_EQ(be32(modified, 98), 120000u);
    EXPECT_EQ(be32(modified, 144), 78u);

    // Another user's order number, and an unknown one, are refused.
    bytes foreign = t.ask_one(order_change(20040, 1002, k_first_order, 50, 1, 79));
    EXPECT_EQ(be16(foreign, 0), 20042);
    EXPECT_EQ(be16(foreign, 10), 16111) << "1002 is not even signed on";
    // A cancellation (20070) is answered with 20075 and removes the order from the box's list.
    bytes cancelled = t.ask_one(order_change(20070, 1001, k_first_order, 50, 120000, 80));
    EXPECT_EQ(be16(cancelled, 0), 20075);
    EXPECT_TRUE(t.box->orders().empty());
    // Cancelling the same number again fails: the answer is transcode 20072 with user 1001 and
    // error word 0x3f97.
    bytes again = t.ask_one(order_change(20070, 1001, k_first_order, 50, 120000, 81));
    EXPECT_EQ(be16(again, 0), 20072);
    EXPECT_EQ(bytes(again.begin() + 6, again.begin() + 12), from_hex("000003e9 3f97"));

    // The sign-off (2320) is answered with 0x0911 (2321) and leaves user 1001 signed off.
    EXPECT_EQ(t.ask_one(exchange_record(2320, 1001, 40)),
              layout(40, {{0, "0911 00000000 2020 000003e9"}, {38, "0028"}}));
    EXPECT_FALSE(t.box->user_signed_on(1001));
    // Filled with spaces rather than zeros. The reply repeats the query's fields under 0x59db,
    // except the byte at offset 14: 0x41 in the query, 0x49 in the reply.
    bytes query = layout(40, {{0, "59da 0065 0001 e240 000003e9 0000 41"}, {38, "0028"}}, ' ');
    bytes status = t.ask_one(query);
    EXPECT_EQ(bytes(status.begin(), status.begin() + 15), from_hex("59db 0065 0001 e240 000003e9 0000 49"));
}

// Users outside the table are refused, and a second sign-on of a user already signed on is refused
// too.
TEST(SimHostExchange, SignOnRefusalsAndBadOrders)
{
    qel_sim::exchange_options options;
    options.accept_unknown_users = false;
    options.refuse_second_sign_on = true;
    options.users.resize(3);
    options.users[0].user_id = 1001;
    options.users[0].password = "secret";
    options.users[1].user_id = 1002;
    options.users[1].refuse_error = 16300;
    options.users[2].user_id = 1003;
    exchange_fixture t(options);

    struct row
    {
        uint32_t user;
        const char *password;
        uint16_t error;
    } rows[] = {
        {1001, "wrong", 16053}, {1002, "any", 16300},    {4711, "secret", 16042},
        {1001, "secret", 0},    {1001, "secret", 16004}, {1003, "whatever", 0},
    };
    // Rows run in order on one session. The fourth row signs 1001 on, so the fifth, repeating it,
    // gets 16004. User 1003 is accepted with any text, since its entry sets no password; 4711 is
    // not in the table and gets 16042.
    for (const row &r : rows)
    {
        bytes reply = t.ask_one(user_sign_on(r.user, r.password));
        EXPECT_EQ(be16(reply, 0), 2301) << r.user;
        EXPECT_EQ(be16(reply, 12), r.error) << r.user << " " << r.password;
        // The reply's offset 54 starts a reason text, which is non-zero exactly when the error is.
        EXPECT_EQ(reply[54] != 0, r.error != 0) << "a reason text with every refusal";
    }
    // Order errors sit at offset 10: 4711, never signed on, gets 16111.
    EXPECT_EQ(be16(t.ask_one(order_entry(4711, 1, 10, 100, 1)), 10), 16111);
    // Side 3 is refused with transcode 0x4f07 and error 16273, and so is a zero volume.
    bytes bad_side = t.ask_one(order_entry(1001, 3, 10, 100, 1));
    EXPECT_EQ(bytes(bad_side.begin(), bad_side.begin() + 2), from_hex("4f07"));
    EXPECT_EQ(be16(bad_side, 10), 16273);
    EXPECT_EQ(be16(t.ask_one(order_entry(1001, 1, 0, 100, 1)), 10), 16273) << "no volume";
    // For records with the exchange header the error word is at offset 12 instead.
    EXPECT_EQ(be16(t.ask_one(exchange_record(1600, 4711, 44)), 12), 16111);
}

// With fill_on_entry the order trades in full at once. The packet then holds two records: the
// 156-byte confirmation and a 153-byte trade, and the box's order list ends empty.
TEST(SimHostExchange, OrdersTradeOnEntryOrWhenFilled)
{
    qel_sim::exchange_options options;
    options.fill_on_entry = true;
    exchange_fixture t(options);
    t.sign_on(1001);
    bytes body = t.ask(order_entry(1001, 2, 75, 123456, 77));
    ASSERT_EQ(be16(body, 0), 2u);
    ASSERT_EQ(body.size(), 2u + 156 + 153);
    bytes trade(body.begin() + 2 + 156, body.end());
    EXPECT_EQ(be16(trade, 0), 20222);
    EXPECT_EQ(be32(trade, 6), 1001u);
    // At offset 34 the trade carries the 8-byte order number followed by the broker "12345" as
    // text.
    EXPECT_EQ(bytes(trade.begin() + 34, trade.begin() + 47),
              from_hex(std::string(k_first_order) + ascii("12345")));
    EXPECT_EQ(be16(trade, 58), 2) << "side";
    EXPECT_EQ(be32(trade, 68), 0u) << "nothing left";
    EXPECT_EQ(be32(trade, 86), 1u) << "fill number";
    EXPECT_EQ(be32(trade, 90), 75u);
    EXPECT_EQ(be32(trade, 94), 123456u);
    EXPECT_TRUE(t.box->orders().empty());
}

TEST(SimHostExchange, UnsolicitedRecordsReachTheUser)
{
    exchange_fixture t;
    t.sign_on(1001);
    t.ask_one(order_entry(1001, 1, 75, 123456, 77));
    // Fills the order, named by its number as a double, for 25 of 75. The unsolicited trade shows
    // 50 remaining, and the order stays listed with 25 filled.
    t.box->fill(1000000000000001.0, 25, 123400);
    peer_frame f;
    ASSERT_TRUE(t.gateway.receive_transcode(20222, &f));
    EXPECT_EQ(be32(f.record(), 68), 50u) << "remaining after the fill";
    EXPECT_EQ(be32(f.record(), 90), 25u);
    ASSERT_EQ(t.box->orders().size(), 1u);
    EXPECT_EQ(t.box->orders()[0].filled, 25u);

    bytes broadcast = exchange_record(6501, 1001, 319);
    // A record sent to a signed-on user arrives byte for byte as given.
    t.box->send_to_user(1001, broadcast);
    ASSERT_TRUE(t.gateway.receive_transcode(6501, &f));
    EXPECT_EQ(f.record(), broadcast);

    // The box signed off by the host takes its users with it.
    t.box->sign_off_box(0);
    ASSERT_TRUE(t.gateway.receive_transcode(20322, &f));
    EXPECT_FALSE(t.box->user_signed_on(1001));
}

// With compress_replies the single record becomes a negative length word, the compressed size
// negated, followed by that many LZO1Z bytes.
TEST(SimHostExchange, RepliesCanTravelCompressed)
{
    qel_sim::box_faults faults;
    faults.compress_replies = true;
    exchange_fixture t({}, faults);
    bytes body = t.ask(user_sign_on(1001, "x"));
    ASSERT_EQ(be16(body, 0), 1u);
    int16_t lead = static_cast<int16_t>(be16(body, 2));
    ASSERT_LT(lead, 0);
    ASSERT_EQ(body.size(), 4u + static_cast<size_t>(-lead));
    // lzo_init must succeed before decompressing. length carries the 2048-byte capacity in and the
    // decompressed size out.
    ASSERT_EQ(lzo_init(), LZO_E_OK);
    bytes out(2048);
    lzo_uint length = out.size();
    ASSERT_EQ(
        lzo1z_decompress_safe(body.data() + 4, static_cast<lzo_uint>(-lead), out.data(), &length, nullptr),
        LZO_E_OK);
    out.resize(length);
    // Decompression yields the full 214-byte sign-on reply.
    EXPECT_EQ(out.size(), 214u);
    EXPECT_EQ(bytes(out.begin(), out.begin() + 14), from_hex("08fd 00000000 2020 000003e9 0000"));
}

namespace
{
// A journal download request as the gateway sends it (exchange order, 48 bytes): the
// stream number's digits at 6, the start time (exchange seconds x 65536) at 40.
bytes journal_request(uint32_t user, const std::string &stream_hex, const std::string &start_hex)
{
    // 0x1b58 is transcode 7000. The user is written at offset 8 after layout, since layout takes
    // only hex pieces.
    bytes r = layout(48, {{0, "1b58 00000000 " + stream_hex}, {38, "0030"}, {40, start_hex}});
    set_be32(r, 8, user);
    return r;
}

std::string hex32(uint32_t value)
{
    // Eight zero-padded lowercase hex digits, used to splice 32-bit values into layout strings.
    char text[9];
    snprintf(text, sizeof text, "%08x", value);
    return text;
}

// The records of one packet body, cut by the length field of their exchange header.
std::vector<bytes> records_of(const bytes &body)
{
    // Starts past the two-byte count and stops at that count, at a record shorter than 40 bytes,
    // or at one running past the body. A truncated body therefore yields fewer records rather than
    // a read out of range.
    std::vector<bytes> out;
    size_t at = 2;
    while (at + 40 <= body.size() && out.size() < be16(body, 0))
    {
        size_t length = be16(body, at + 38);
        if (length < 40 || at + length > body.size())
            break;
        out.emplace_back(body.begin() + static_cast<long>(at), body.begin() + static_cast<long>(at + length));
        at += length;
    }
    return out;
}
} // namespace

// The reply holds a 7011 opening record, one 7021 data record for the entered order and a 7031
// closing record, all with the same header.
TEST(SimHostExchange, JournalDownloadReplaysTheUsersOrders)
{
    exchange_fixture t;
    t.sign_on(1001);
    t.ask_one(order_entry(1001, 1, 75, 123456, 77));
    t.sign_on(1001); // login count 2: the journal records carry it
    std::vector<bytes> records = records_of(t.ask(journal_request(1001, "3100", "0000000000000000")));
    ASSERT_EQ(records.size(), 3u);

    uint32_t stamp = be32(records[0], 2);
    // now is the current time shifted by the same constant into exchange seconds; the host's stamp
    // must lie within 60 seconds of it.
    uint32_t now = static_cast<uint32_t>(time(nullptr) - 315513000);
    EXPECT_LE(now - stamp, 60u) << "reply time stamp in exchange seconds";
    // The shared header holds the stamp, stream "3100", user 1001, error 0, a zero field, and
    // login count 2 from the second sign-on.
    const std::string header = hex32(stamp) + " 3100 000003e9 0000 00000000 00000002";
    EXPECT_EQ(records[0], layout(40, {{0, "1b63 " + header}, {37, "01 0028"}}));
    EXPECT_EQ(records[2], layout(40, {{0, "1b77 " + header}, {37, "01 0028"}}));

    // The data record: its header, then the order's entry confirmation in full, internal order.
    ASSERT_EQ(records[1].size(), 280u);
    EXPECT_EQ(bytes(records[1].begin(), records[1].begin() + 40),
              layout(40, {{0, "1b6d " + header}, {37, "01 0118"}}));
    bytes inner(records[1].begin() + 40, records[1].end());
    uint32_t entered = be32(inner, 160);
    EXPECT_EQ(be32(inner, 4), entered);
    EXPECT_LE(now - entered, 60u);
    bytes expected =
        layout(240, {{0, "000003e9 " + hex32(entered) + " 5a4f 0819 0000"},
                     {37, "01 00f0"},
                     {46, "20"},
                     {54, "00001267" + ascii("FUTIDXZORAX     ") + "35a4e900 00000000 2020"},
                     {94, "20"},
                     {98, std::string(k_first_order) + ascii("          ") + "0001 0001"},
                     {120, "00000000 00000000 0000004b 0000004b 00000000 0001e240"},
                     {160, hex32(entered) + "0800" + ascii("           ")},
                     {201, ascii("             ") + "0001 0a00 2050 0000004d" + ascii("        ")}});
    EXPECT_EQ(inner, expected);
}

// One order is entered once; each row asks again on the same session, so every row sees that
// order.
TEST(SimHostExchange, JournalDownloadPerStreamAndStartTime)
{
    exchange_fixture t;
    t.sign_on(1001);
    t.ask_one(order_entry(1001, 2, 10, 100, 5));
    struct row
    {
        uint32_t user;
        const char *stream;
        const char *start;
        std::vector<uint16_t> transcodes;
        uint16_t error;
        uint8_t stream_byte;
    } rows[] = {
        {1001, "3200", "0000000000000000", {7011, 7031}, 0, 2},       // orders are on stream 1 only
        {1001, "3130", "0000000000000000", {7011, 7031}, 0, 10},      // two digits
        {1001, "3100", "7fffffffffff0000", {7011, 7031}, 0, 1},       // nothing after the start
        {1001, "3100", "ffffffffffff0000", {7011, 7021, 7031}, 0, 1}, // one second before 1980
        {4711, "3100", "0000000000000000", {7011, 7031}, 16111, 1},   // not signed on
    };
    // Streams "3200" and "3130" (byte 10) yield no data record, and neither does a start far
    // ahead. A start of all ones includes the order. User 4711 gets only the opening and closing
    // records, with error 16111 and login count 0xffffffff.
    for (const row &r : rows)
    {
        std::vector<bytes> records = records_of(t.ask(journal_request(r.user, r.stream, r.start)));
        std::vector<uint16_t> transcodes;
        for (const bytes &record : records)
        {
            transcodes.push_back(be16(record, 0));
            EXPECT_EQ(be32(record, 8), r.user);
            EXPECT_EQ(be16(record, 12), r.error) << r.stream;
            EXPECT_EQ(record[37], r.stream_byte) << r.stream;
            EXPECT_EQ(bytes(record.begin() + 6, record.begin() + 8), from_hex(r.stream));
            // The login count is 1 here because this test signs the user on only once.
            EXPECT_EQ(be32(record, 18), r.error == 0 ? 1u : 0xffffffffu) << "login count";
        }
        EXPECT_EQ(transcodes, r.transcodes) << r.user << " " << r.stream << " " << r.start;
    }
}

// A host slow to sign users on: the sign-on's frame is acknowledged at once, the rest of the
// link goes on (a rate-control heart beat is acknowledged meanwhile), and the sign-on is
// acted on and answered only after the delay.
TEST(SimHostExchange, LateUserSignOnsAreAnsweredAfterTheDelayWhileTheLinkGoesOn)
{
    qel_sim::box_faults faults;
    faults.user_sign_on_delay_ms = 1500;
    exchange_fixture t({}, faults);
    // Sent directly rather than through ask, because the answer will not be the next frame.
    ASSERT_TRUE(t.gateway.send(packet({user_sign_on(1001, "secret")}), t.next++, 0));
    peer_frame f;
    ASSERT_TRUE(t.gateway.receive(&f, qel_test::k_wait_ms));
    EXPECT_EQ(f.transcode(), 25003) << "the sign-on's frame is acknowledged at once";
    // Not yet signed on, because the sign-on is held for the delay.
    EXPECT_FALSE(t.box->user_signed_on(1001));
    ASSERT_TRUE(t.gateway.send(packet({from_hex("59dc 0000")}), t.next++, 0));
    ASSERT_TRUE(t.gateway.receive(&f, qel_test::k_wait_ms));
    EXPECT_EQ(f.transcode(), 25003) << "the heart beat is acknowledged while the sign-on waits";
    ASSERT_TRUE(t.gateway.receive(&f, qel_test::k_wait_ms));
    ASSERT_EQ(f.transcode(), 2301);
    // Body offset 14 is the record's error word at 12, after the count.
    EXPECT_EQ(be16(f.body, 2 + 12), 0) << "error code of the late answer";
    EXPECT_TRUE(t.box->user_signed_on(1001));
}
