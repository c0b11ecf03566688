// The simulated workstation. It encodes and checks with its own code: its own field
// offsets (workstation_client.h), its own framing, MD5 from OpenSSL. Sockets are
// non-blocking behind the library's network event, so every read and write is bounded by
// a deadline and the client never hangs a test.
#include "sim/workstation/workstation_client.h"

#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "common/ea_time.h"
#include "gateway/runtime/ea_socket.h"
#include "gateway/runtime/ea_sync_info.h"
#include "sim/sim_wire.h"

namespace qel_sim
{
namespace
{
// One-shot EVP_Digest over the whole buffer. digest needs room for WS_DIGEST_SIZE (16) bytes, and
// the returned size is not used.
void md5_of(const uint8_t *data, size_t length, uint8_t digest[WS_DIGEST_SIZE])
{
    unsigned int size = 0;
    EVP_Digest(data, length, digest, &size, EVP_md5(), nullptr);
}

// The difference is taken unsigned and read as signed, so it stays right across a wrap of the tick
// count. A deadline already passed gives 0: a deadline of 1000 at tick 1200 gives -200, hence 0.
uint32_t remaining(uint32_t deadline)
{
    int32_t left = static_cast<int32_t>(deadline - ea_get_tick_count());
    return left > 0 ? static_cast<uint32_t>(left) : 0;
}

// A check failure: the words around the two numbers ("sequence ", 5, " where ", 4, " was due").
std::string text(const char *first, uint32_t a, const char *second, uint32_t b, const char *last = "")
{
    return first + std::to_string(a) + second + std::to_string(b) + last;
}
} // namespace

// Records shorter than the 40-byte VRX header are grown to it, and the length field holds the
// actual size. The bytes after the header carry letters indexed from the record's start, so byte
// 40 is 'O' (40 % 26 = 14). The error code and the other header bytes stay 0.
std::vector<uint8_t> workstation_make_record(int16_t transcode, uint32_t user_id, uint16_t length)
{
    std::vector<uint8_t> record(length < VRX_HEADER_SIZE ? uint32_t{VRX_HEADER_SIZE} : uint32_t{length}, 0);
    set_be32(&record[VRX_USER_ID_OFFSET], user_id);
    set_be16(&record[VRX_TRANSCODE_OFFSET], static_cast<uint16_t>(transcode));
    set_be16(&record[VRX_LENGTH_OFFSET], static_cast<uint16_t>(record.size()));
    for (size_t i = VRX_HEADER_SIZE; i < record.size(); ++i)
        record[i] = static_cast<uint8_t>('A' + i % 26);
    return record;
}

// A record too short to hold the transcode (under 12 bytes) reports 0.
int16_t workstation_record_transcode(const std::vector<uint8_t> &record)
{
    if (record.size() < VRX_TRANSCODE_OFFSET + 2)
        return 0;
    return static_cast<int16_t>(be16(&record[VRX_TRANSCODE_OFFSET]));
}

workstation_client::workstation_client() = default;

// The socket is closed before its event object is destroyed. ea_socket_cleanup runs only if this
// client's own ea_socket_init succeeded.
workstation_client::~workstation_client()
{
    close();
    if (m_event != nullptr)
        ea_sync_info_destroy(m_event);
    if (m_library_started)
        ea_socket_cleanup();
}

// The socket library is started and the network event is created on the first call only, and both
// are kept across reconnects. A failed init leaves m_library_started false, so the next connect
// tries it again.
bool workstation_client::connect(const std::string &address, uint16_t port, const std::string &from)
{
    if (!m_library_started)
    {
        char failure[256];
        uint32_t size = sizeof failure;
        if (ea_socket_init(failure, &size) != EA_SUCCESS)
            return false;
        m_library_started = true;
    }
    if (m_event == nullptr && (m_event = ea_sync_info_create(EA_SYNC_NETWORK_EVENT, 0)) == nullptr)
        return false;
    // Any previous socket is closed first, so connecting again replaces the old connection.
    close();
    m_socket = ea_socket(EA_AF_INET, EA_SOCK_STREAM, EA_IPPROTO_TCP);
    if (m_socket < 0)
        return false;
    // An empty from skips bind and leaves the local address to the system, and port 0 in bind
    // leaves it the local port too. Any failing step closes the new socket, so connected() is
    // false afterwards.
    if ((!from.empty() && ea_bind(m_socket, from.c_str(), 0) != 0) ||
        ea_connect(m_socket, address.c_str(), port) != 0 ||
        ea_setsockopt(m_socket, EA_SOCKOPT_TCP_NODELAY) != 0 ||
        ea_sync_info_network_event_select(m_event, m_socket, EA_FD_READ | EA_FD_WRITE | EA_FD_CLOSE) != 0)
    {
        close();
        return false;
    }
    // A new connection sends from sequence 1, expects sequence 1 first, and has no credit until
    // the gateway invites. m_invitations and m_check_failures are not reset and accumulate over
    // every connection.
    m_send_sequence = 0;
    m_receive_sequence = 0;
    m_credit = 0;
    m_peer_closed = false;
    return true;
}

void workstation_client::close()
{
    if (m_socket >= 0)
        ea_closesocket(m_socket);
    m_socket = -1;
}

// Waits for up to the time left on the event, then enumerates the socket's network events. Callers
// ignore the result and test their own deadline after each wait, so an early wake costs only one
// more try.
bool workstation_client::wait_socket(uint32_t deadline)
{
    uint32_t left = remaining(deadline);
    int32_t index = -1;
    ea_status status = ea_sync_info_wait_for_multiple_netwrok_event_objects(&m_event, 1, false, left, &index);
    ea_network_events events;
    memset(&events, 0, sizeof events);
    ea_enum_network_events(m_socket, &events);
    return status == EA_SUCCESS || left > 0;
}

bool workstation_client::write_all(const uint8_t *bytes, uint32_t length)
{
    // This deadline is write_all's own 5 seconds, not the caller's. It restarts after the
    // mid-frame pause, so the pause is not charged against it.
    uint32_t deadline = ea_get_tick_count() + 5000;
    uint32_t done = 0;
    // first_part_bytes is capped at length, and 0 means half the frame. Without a pause, half
    // equals length and the frame goes out in one run. Example: 100 bytes with a 50 ms pause and
    // first_part_bytes 0 give 50 bytes, a 50 ms sleep, then the other 50.
    const uint32_t first =
        m_faults.first_part_bytes != 0 ? std::min(m_faults.first_part_bytes, length) : length / 2;
    const uint32_t half = m_faults.mid_frame_pause_ms > 0 ? first : length;
    bool paused = false;
    while (done < length && m_socket >= 0)
    {
        if (done == half && half < length && !paused)
        {
            paused = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(m_faults.mid_frame_pause_ms));
            deadline = ea_get_tick_count() + 5000;
        }
        // Each send stops at the split, so the first part never runs past it; one_byte_writes
        // makes every send a single byte.
        uint32_t end = done < half ? half : length;
        int32_t piece = m_faults.one_byte_writes ? 1 : static_cast<int32_t>(end - done);
        int32_t n = ea_send(m_socket, bytes + done, piece);
        if (n > 0)
        {
            done += static_cast<uint32_t>(n);
            continue;
        }
        int32_t error = ea_socket_last_error();
        // Only would-block and interrupted calls are retried. Any other error, or the deadline,
        // returns false, possibly after part of the frame has gone out.
        if ((error != EA_WSAEWOULDBLOCK && error != EA_WSAEINTR) || remaining(deadline) == 0)
            return false;
        wait_socket(deadline);
    }
    // The loop also stops once the socket is closed, and then fewer than length bytes went out and
    // false is returned.
    return done == length;
}

bool workstation_client::read_exact(uint8_t *buffer, uint32_t length, uint32_t deadline, read_result *why)
{
    // Fills exactly length bytes or fails; a failure can leave the stream part-way through what
    // was asked for.
    uint32_t done = 0;
    while (done < length)
    {
        if (m_socket < 0)
        {
            *why = READ_CLOSED;
            return false;
        }
        int32_t n = ea_recv(m_socket, buffer + done, static_cast<int32_t>(length - done));
        if (n > 0)
        {
            done += static_cast<uint32_t>(n);
            continue;
        }
        // recv returning 0 is the peer's orderly close. Any hard error is handled the same way, so
        // peer_closed is set in both cases.
        int32_t error = n == 0 ? 0 : ea_socket_last_error();
        if (n == 0 || (error != EA_WSAEWOULDBLOCK && error != EA_WSAEINTR))
        {
            m_peer_closed = true;
            *why = READ_CLOSED;
            return false;
        }
        // The deadline is checked only when no data is waiting, so data already buffered is still
        // read after the deadline.
        if (remaining(deadline) == 0)
        {
            *why = READ_TIMEOUT;
            return false;
        }
        wait_socket(deadline);
    }
    return true;
}

workstation_client::read_result workstation_client::read_frame(workstation_frame *out, uint32_t deadline)
{
    // The buffer holds a whole frame of up to WS_MAX_FRAME bytes. The 2-byte length field is read
    // first, and it counts the whole frame, header included.
    uint8_t frame[WS_MAX_FRAME + 1];
    read_result why = READ_FRAME;
    if (!read_exact(frame, 2, deadline, &why))
        return why;
    uint16_t length = be16(frame + WS_LENGTH_OFFSET);
    // A length below the 22-byte header or above 2047 gives no way to find the next frame, so the
    // failure is recorded and the connection is closed.
    if (length < WS_HEADER_SIZE || length > WS_MAX_FRAME)
    {
        // Framing is lost for good; nothing more can be read from this connection.
        m_check_failures.push_back(text("frame length ", length, " outside ", WS_HEADER_SIZE, "..2047"));
        close();
        return READ_INVALID;
    }
    // Any time-out from here on leaves the connection mid-frame, so the rest is awaited
    // a little longer than the caller asked.
    if (!read_exact(frame + 2, length - 2u, deadline + 2000, &why))
        return why;

    // The frame has been read in full by now, so a failed check does not lose the framing. Each
    // failure is recorded, out is still filled, and READ_INVALID is returned.
    out->sequence = be32(frame + WS_SEQUENCE_OFFSET);
    out->record.assign(frame + WS_HEADER_SIZE, frame + length);
    bool valid = true;
    if (out->sequence != m_receive_sequence + 1)
    {
        m_check_failures.push_back(
            text("sequence ", out->sequence, " where ", m_receive_sequence + 1, " was due"));
        valid = false;
    }
    // The sequence due next follows the one received, so a gap is reported once. With 5 due and 7
    // arriving, the failure reads "sequence 7 where 5 was due", and 8 is due next.
    m_receive_sequence = out->sequence;
    uint8_t digest[WS_DIGEST_SIZE];
    // The digest covers the VRX record only, not the network header.
    md5_of(out->record.data(), out->record.size(), digest);
    if (memcmp(digest, frame + WS_DIGEST_OFFSET, WS_DIGEST_SIZE) != 0)
    {
        m_check_failures.push_back(
            text("digest mismatch on frame ", out->sequence, " of ", length, " bytes"));
        valid = false;
    }
    // The VRX length is checked only when the record holds the full 40-byte header.
    if (out->record.size() >= VRX_HEADER_SIZE &&
        be16(&out->record[VRX_LENGTH_OFFSET]) != static_cast<uint16_t>(out->record.size()))
    {
        m_check_failures.push_back(text("VRX length ", be16(&out->record[VRX_LENGTH_OFFSET]),
                                        " in a record of ", static_cast<uint32_t>(out->record.size()),
                                        " bytes"));
        valid = false;
    }
    return valid ? READ_FRAME : READ_INVALID;
}

// An invitation is known by its transcode and is accepted only at exactly 42 bytes. Its count at
// offset 40 replaces the credit rather than adding to it, and m_invitations counts each accepted
// one. A malformed invitation gives no credit.
workstation_client::read_result workstation_client::take_next(workstation_frame *out, bool *was_invitation,
                                                              uint32_t deadline)
{
    *was_invitation = false;
    read_result result = read_frame(out, deadline);
    if (result != READ_FRAME)
        return result;
    if (workstation_record_transcode(out->record) == static_cast<int16_t>(INVITATION_TRANSCODE))
    {
        if (out->record.size() != INVITATION_SIZE)
        {
            m_check_failures.push_back(text("invitation of ", static_cast<uint32_t>(out->record.size()),
                                            " bytes, expected ", INVITATION_SIZE));
            return READ_INVALID;
        }
        m_last_invitation_count = be16(&out->record[INVITATION_COUNT_OFFSET]);
        m_credit = m_last_invitation_count;
        m_invitations += 1;
        *was_invitation = true;
    }
    return READ_FRAME;
}

// Faults apply in build order. vrx_length_delta changes the record before its MD5 is taken, so the
// digest still matches, while frame_length_delta spoils only the framing field. bad_digest flips
// the first digest byte after hashing.
std::vector<uint8_t> workstation_client::build_frame(const std::vector<uint8_t> &record)
{
    std::vector<uint8_t> body = record;
    if (m_faults.vrx_length_delta != 0 && body.size() >= VRX_HEADER_SIZE)
        set_be16(&body[VRX_LENGTH_OFFSET], static_cast<uint16_t>(body.size() + m_faults.vrx_length_delta));
    std::vector<uint8_t> frame(WS_HEADER_SIZE + body.size());
    set_be16(&frame[WS_LENGTH_OFFSET], static_cast<uint16_t>(frame.size() + m_faults.frame_length_delta));
    // sequence_delta is used once, then cleared: with last sequence 4 and a delta of 2, this frame
    // carries 7 and the next 8. Every built frame advances the sequence, whether it is sent or
    // not.
    m_send_sequence += 1u + static_cast<uint32_t>(m_faults.sequence_delta);
    m_faults.sequence_delta = 0;
    set_be32(&frame[WS_SEQUENCE_OFFSET], m_send_sequence);
    md5_of(body.data(), body.size(), &frame[WS_DIGEST_OFFSET]);
    if (m_faults.bad_digest)
        frame[WS_DIGEST_OFFSET] ^= 0xFF;
    if (!body.empty())
        memcpy(&frame[WS_HEADER_SIZE], body.data(), body.size());
    return frame;
}

// timeout_ms bounds only the wait for credit; the write then has write_all's own 5 seconds. Frames
// that are not invitations are kept in m_received while waiting, including ones that fail a check.
// Only a time-out or a close ends the wait.
bool workstation_client::send_record(const std::vector<uint8_t> &record, uint32_t timeout_ms)
{
    uint32_t deadline = ea_get_tick_count() + timeout_ms;
    while (!m_faults.ignore_invitations && m_credit == 0)
    {
        workstation_frame frame;
        bool was_invitation = false;
        read_result result = take_next(&frame, &was_invitation, deadline);
        if (result == READ_TIMEOUT || result == READ_CLOSED)
            return false;
        if (!was_invitation)
            m_received.push_back(frame);
    }
    std::vector<uint8_t> frame = build_frame(record);
    if (!write_all(frame.data(), static_cast<uint32_t>(frame.size())))
        return false;
    // Credit decreases only while positive, so with ignore_invitations and no credit it stays 0
    // rather than wrapping.
    if (m_credit > 0)
        m_credit -= 1;
    return true;
}

// No framing, faults or sequence change are applied, but the write still follows write_all's pause
// and one-byte settings.
bool workstation_client::send_raw(const std::vector<uint8_t> &bytes)
{
    return write_all(bytes.data(), static_cast<uint32_t>(bytes.size()));
}

// Invitations are absorbed into credit, and reading goes on under the one deadline. The first
// other frame is stored in m_received as well as in out, and a frame that fails a check returns
// false.
bool workstation_client::receive(workstation_frame *out, uint32_t timeout_ms)
{
    uint32_t deadline = ea_get_tick_count() + timeout_ms;
    for (;;)
    {
        bool was_invitation = false;
        read_result result = take_next(out, &was_invitation, deadline);
        if (result != READ_FRAME)
            return false;
        if (!was_invitation)
        {
            m_received.push_back(*out);
            return true;
        }
    }
}

// Each receive gets only what is left of the whole wait. Every frame read, matching or not, is
// kept in m_received by receive, and once time runs out only frames already buffered can still
// arrive.
bool workstation_client::wait_for_transcode(int16_t transcode, workstation_frame *out, uint32_t timeout_ms)
{
    uint32_t deadline = ea_get_tick_count() + timeout_ms;
    for (;;)
    {
        if (!receive(out, remaining(deadline)))
            return false;
        if (workstation_record_transcode(out->record) == transcode)
            return true;
    }
}

// Frames that come before the invitation are kept in m_received. The invitation itself is not
// stored, only counted and turned into credit.
bool workstation_client::wait_for_invitation(uint32_t timeout_ms)
{
    uint32_t deadline = ea_get_tick_count() + timeout_ms;
    for (;;)
    {
        workstation_frame frame;
        bool was_invitation = false;
        if (take_next(&frame, &was_invitation, deadline) != READ_FRAME)
            return false;
        if (was_invitation)
            return true;
        m_received.push_back(frame);
    }
}

// Returns true as soon as the peer closes or the connection fails, or at once when this side has
// already closed it. The socket stays open until close() or the next connect, and false means time
// ran out with the connection still up.
bool workstation_client::wait_for_close(uint32_t timeout_ms)
{
    uint32_t deadline = ea_get_tick_count() + timeout_ms;
    while (m_socket >= 0)
    {
        uint8_t scratch[512];
        int32_t n = ea_recv(m_socket, scratch, sizeof scratch);
        if (n > 0)
            continue;
        int32_t error = n == 0 ? 0 : ea_socket_last_error();
        if (n == 0 || (error != EA_WSAEWOULDBLOCK && error != EA_WSAEINTR))
        {
            m_peer_closed = true;
            return true;
        }
        if (remaining(deadline) == 0)
            return false;
        wait_socket(deadline);
    }
    return true;
}

// The partial frame comes from build_frame, so it carries the faults and advances the send
// sequence. bytes_sent is clamped to the frame's size, and the connection is closed whatever the
// write returns.
void workstation_client::reset_mid_frame(const std::vector<uint8_t> &record, uint32_t bytes_sent)
{
    std::vector<uint8_t> frame = build_frame(record);
    if (bytes_sent > frame.size())
        bytes_sent = static_cast<uint32_t>(frame.size());
    write_all(frame.data(), bytes_sent);
    close();
}

} // namespace qel_sim
