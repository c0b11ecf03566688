// tcp_nw_standing: the pairs of a user and the address it signed on from, which the
// admission policy (tcp_nw_admission.h) trusts. A pair earns standing with a sign-on the
// host accepted, keeps it across restarts (the server saves the table to a file of its own
// and reads it at the start) and loses it only through failures of its own: more than
// TCP_NW_STANDING_FAILURES_KEPT sign-ons of the pair refused within
// TCP_NW_STANDING_FAILURE_WINDOW_MS. What others do from the address, or as the user from
// elsewhere, never touches it. The table is bounded: when it is full, the pair that signed
// on least recently is forgotten. Only a sign-on that succeeded adds a pair, so a flood of
// strangers cannot push one out. One thread owns it; nothing is allocated after creation.
#pragma once

#include <cstdint>
#include <vector>

enum
{
    TCP_NW_STANDING_CAPACITY = 4096,
    TCP_NW_STANDING_FAILURES_KEPT = 3,
    TCP_NW_STANDING_FAILURE_WINDOW_MS = 600000,
};

struct tcp_nw_standing_pair
{
    uint32_t user; // 0: the entry is free
    uint32_t address;
    uint64_t used;        // the serial of its last success: the lowest is forgotten first
    uint32_t failed_tick; // the first of its failures now counted
    uint16_t failures;
};

// How many pairs of one address have standing.
struct tcp_nw_standing_address
{
    uint32_t address;
    uint32_t pairs; // 0: the entry is free
};

struct tcp_nw_standing
{
    uint32_t capacity;
    uint32_t mask; // both tables hold mask + 1 entries, at least twice the capacity
    uint32_t count;
    tcp_nw_standing_pair *pairs;
    tcp_nw_standing_address *addresses;
    uint64_t next_used;
    uint8_t changed; // since it was last saved
};

tcp_nw_standing *tcp_nw_standing_create(uint32_t capacity);
void tcp_nw_standing_destroy(tcp_nw_standing *standing);

// Whether the user has standing at the address; how many users have standing there.
bool tcp_nw_standing_has(const tcp_nw_standing *standing, uint32_t user, uint32_t address);
uint32_t tcp_nw_standing_pairs_at(const tcp_nw_standing *standing, uint32_t address);

// The host accepted a sign-on of the user from the address: the pair has standing, as the
// most recently used. True when it had none before.
bool tcp_nw_standing_succeeded(tcp_nw_standing *standing, uint32_t user, uint32_t address, uint32_t now);
// A sign-on of the user from the address failed: the pair, when it has standing, counts it,
// and loses its standing past the failures it may make. True when it lost it now.
bool tcp_nw_standing_failed(tcp_nw_standing *standing, uint32_t user, uint32_t address, uint32_t now);

// The table as the bytes of its file, and back. A file is "QELSTAND", its version, the number
// of pairs and the next serial, then each pair (user, address, serial), and an FNV-1a sum of
// all before it; every number little-endian. Reading replaces the table; false, with the
// table left empty, for bytes that are not such a file.
void tcp_nw_standing_to_bytes(const tcp_nw_standing *standing, std::vector<uint8_t> *bytes);
bool tcp_nw_standing_from_bytes(tcp_nw_standing *standing, const uint8_t *bytes, uint32_t length);
