// The pairs with standing (tcp_nw_standing.h): two open-addressed tables with linear
// probing, one of pairs and one counting the pairs of each address, each at most half full;
// an entry is taken out by shifting the later entries of its run back, so no lookup ever
// meets a hole.
#include "gateway/tws_network_handle/tcp_nw_standing.h"

#include <cstdlib>
#include <cstring>

#include "common/ea_time.h"
#include "gateway/runtime/wire.h"

namespace
{
// These bytes open every saved table and are checked before anything else is read.
const char k_magic[8] = {'Q', 'E', 'L', 'S', 'T', 'A', 'N', 'D'};
// A file with any other version is refused.
const uint32_t k_version = 1;
// Header layout: magic at 0, version at 8, count at 12, next serial (8 bytes) at 16.
const uint32_t k_header = 24; // magic, version, count, next serial
// Entry layout: user at +0, address at +4, serial at +8. Failure counts are not saved.
const uint32_t k_entry = 16;  // user, address, serial

// Returns the high 32 bits of the product, which callers mask to the table size.
uint32_t hash_of(uint64_t key)
{
    return static_cast<uint32_t>((key * 0x9E3779B97F4A7C15ull) >> 32);
}

uint64_t key_of(const tcp_nw_standing_pair &p)
{
    return (static_cast<uint64_t>(p.user) << 32) | p.address;
}

uint64_t key_of(const tcp_nw_standing_address &a)
{
    return a.address;
}

// A user of 0 marks an empty pair slot, which is why user 0 can never have standing.
bool empty(const tcp_nw_standing_pair &p)
{
    return p.user == 0;
}

// An address slot is empty once it counts no pairs.
bool empty(const tcp_nw_standing_address &a)
{
    return a.pairs == 0;
}

// The entry of `key`, or the free entry where it would go.
template <typename Entry> uint32_t probe(const Entry *table, uint32_t mask, uint64_t key)
{
    // The probe stops at the key or at the first empty slot. Each table is at most half full, so
    // an empty slot always exists and the loop ends.
    uint32_t i = hash_of(key) & mask;
    while (!empty(table[i]) && key_of(table[i]) != key)
        i = (i + 1) & mask;
    return i;
}

// Frees entry i, moving back each later entry of its run that may not stand behind the hole.
template <typename Entry> void erase(Entry *table, uint32_t mask, uint32_t i)
{
    uint32_t hole = i;
    for (uint32_t j = (i + 1) & mask; !empty(table[j]); j = (j + 1) & mask)
    {
        // home is the slot where entry j's probe would start.
        const uint32_t home = hash_of(key_of(table[j])) & mask;
        // Entry j may move to the hole when its home is not within (hole, j].
        if (((j - home) & mask) >= ((j - hole) & mask))
        {
            // The moved entry's old slot becomes the new hole. Example with mask 7 and the hole at
            // 2: an entry at 4 with home 3 gives 1 < 2, so it stays, because its probe starts
            // after the hole. An entry at 4 with home 1 gives 3 ≥ 2, so it moves to 2.
            table[hole] = table[j];
            hole = j;
        }
    }
    // The last hole is cleared once the run ends.
    table[hole] = Entry{};
}

// An add to a free slot sets its address while pairs is still 0. Removing the last pair erases the
// slot so runs stay unbroken. Removing a pair from an address the table does not hold does
// nothing.
void count_address(tcp_nw_standing *standing, uint32_t address, bool added)
{
    const uint32_t i = probe(standing->addresses, standing->mask, address);
    tcp_nw_standing_address &a = standing->addresses[i];
    if (added)
    {
        a.address = address;
        a.pairs++;
    }
    else if (a.pairs > 1)
        a.pairs--;
    else if (a.pairs == 1)
        erase(standing->addresses, standing->mask, i);
}

// The address is read before erase, because erase may shift another pair into slot i.
void forget(tcp_nw_standing *standing, uint32_t i)
{
    count_address(standing, standing->pairs[i].address, false);
    erase(standing->pairs, standing->mask, i);
    standing->count--;
    // from_bytes resets changed, so it shows the table differs from what was last loaded.
    standing->changed = 1;
}

// The pair that signed on least recently.
uint32_t least_recent(const tcp_nw_standing *standing)
{
    // A full scan, run only when a new pair arrives at a full table.
    uint32_t oldest = UINT32_MAX;
    for (uint32_t i = 0; i <= standing->mask; ++i)
    {
        const tcp_nw_standing_pair &p = standing->pairs[i];
        if (!empty(p) && (oldest == UINT32_MAX || p.used < standing->pairs[oldest].used))
            oldest = i;
    }
    return oldest;
}

void add(tcp_nw_standing *standing, uint32_t user, uint32_t address, uint64_t used)
{
    uint32_t i = probe(standing->pairs, standing->mask, (static_cast<uint64_t>(user) << 32) | address);
    if (empty(standing->pairs[i]))
    {
        // At capacity a new pair displaces the least recent one unless it is older still, so a
        // load from a larger table keeps its newest pairs.
        if (standing->count >= standing->capacity)
        {
            const uint32_t oldest = least_recent(standing);
            if (used < standing->pairs[oldest].used)
                return;
            forget(standing, oldest);
            // The probe is run again because erase may have shifted entries into or out of the
            // slot found before.
            i = probe(standing->pairs, standing->mask, (static_cast<uint64_t>(user) << 32) | address);
        }
        standing->pairs[i].user = user;
        standing->pairs[i].address = address;
        standing->count++;
        count_address(standing, address, true);
    }
    // A success refreshes the serial and clears failures for an existing pair as well as a new
    // one.
    standing->pairs[i].used = used;
    standing->pairs[i].failures = 0;
    standing->changed = 1;
}

void clear(tcp_nw_standing *standing)
{
    // Zeroing both tables empties every slot, since user 0 and a pair count of 0 both mean empty.
    memset(standing->pairs, 0, (standing->mask + 1) * sizeof(tcp_nw_standing_pair));
    memset(standing->addresses, 0, (standing->mask + 1) * sizeof(tcp_nw_standing_address));
    standing->count = 0;
    standing->next_used = 0;
}

uint32_t fnv1a(const uint8_t *bytes, uint32_t length)
{
    // This is FNV-1a over 32 bits, with its standard offset basis and prime.
    uint32_t sum = 2166136261u;
    for (uint32_t i = 0; i < length; ++i)
        sum = (sum ^ bytes[i]) * 16777619u;
    return sum;
}
} // namespace

tcp_nw_standing *tcp_nw_standing_create(uint32_t capacity)
{
    tcp_nw_standing *standing = static_cast<tcp_nw_standing *>(calloc(1, sizeof(tcp_nw_standing)));
    if (standing == nullptr)
        return nullptr;
    // The size starts at 2 and doubles until it is at least twice the capacity, which keeps each
    // table at most half full. Example: capacity 100 gives 256.
    uint32_t size = 2;
    while (size < 2 * capacity)
        size *= 2;
    standing->capacity = capacity == 0 ? 1 : capacity;
    standing->mask = size - 1;
    standing->pairs = static_cast<tcp_nw_standing_pair *>(calloc(size, sizeof(tcp_nw_standing_pair)));
    standing->addresses =
        static_cast<tcp_nw_standing_address *>(calloc(size, sizeof(tcp_nw_standing_address)));
    if (standing->pairs == nullptr || standing->addresses == nullptr)
    {
        tcp_nw_standing_destroy(standing);
        return nullptr;
    }
    return standing;
}

void tcp_nw_standing_destroy(tcp_nw_standing *standing)
{
    if (standing == nullptr)
        return;
    free(standing->pairs);
    free(standing->addresses);
    free(standing);
}

bool tcp_nw_standing_has(const tcp_nw_standing *standing, uint32_t user, uint32_t address)
{
    // The user != 0 check is what makes user 0 never have standing, because empty slots hold user
    // 0.
    const uint32_t i = probe(standing->pairs, standing->mask, (static_cast<uint64_t>(user) << 32) | address);
    return user != 0 && !empty(standing->pairs[i]);
}

uint32_t tcp_nw_standing_pairs_at(const tcp_nw_standing *standing, uint32_t address)
{
    // An address with no pairs probes to an empty slot, whose count is 0.
    return standing->addresses[probe(standing->addresses, standing->mask, address)].pairs;
}

bool tcp_nw_standing_succeeded(tcp_nw_standing *standing, uint32_t user, uint32_t address, uint32_t now)
{
    (void)now;
    if (user == 0)
        return false;
    // has is asked before add, so the result says whether this success created new standing.
    const bool had = tcp_nw_standing_has(standing, user, address);
    // The new serial is above every serial held, so add never turns it away at capacity.
    add(standing, user, address, ++standing->next_used);
    return !had;
}

bool tcp_nw_standing_failed(tcp_nw_standing *standing, uint32_t user, uint32_t address, uint32_t now)
{
    const uint32_t i = probe(standing->pairs, standing->mask, (static_cast<uint64_t>(user) << 32) | address);
    tcp_nw_standing_pair &p = standing->pairs[i];
    if (user == 0 || empty(p))
        return false;
    // A first failure, or one TCP_NW_STANDING_FAILURE_WINDOW_MS or more after the window opened,
    // restarts the count at this tick.
    if (p.failures == 0 || ea_get_tick_difference(now, p.failed_tick) >= TCP_NW_STANDING_FAILURE_WINDOW_MS)
    {
        p.failures = 0;
        p.failed_tick = now != 0 ? now : 1;
    }
    // Up to TCP_NW_STANDING_FAILURES_KEPT failures fit in one window. The next one forgets the
    // pair and returns true.
    if (++p.failures <= TCP_NW_STANDING_FAILURES_KEPT)
        return false;
    forget(standing, i);
    return true;
}

void tcp_nw_standing_to_bytes(const tcp_nw_standing *standing, std::vector<uint8_t> *bytes)
{
    // The size is the header, count entries and a 4-byte checksum; assign zeroes it all first.
    bytes->assign(k_header + standing->count * k_entry + 4, 0);
    uint8_t *b = bytes->data();
    memcpy(b, k_magic, sizeof(k_magic));
    put_u32_le(b, 8, k_version);
    put_u32_le(b, 12, standing->count);
    put_u64_le(b, 16, standing->next_used);
    uint32_t at = k_header;
    // Entries are written in table order, and from_bytes does not depend on that order.
    for (uint32_t i = 0; i <= standing->mask; ++i)
    {
        const tcp_nw_standing_pair &p = standing->pairs[i];
        if (empty(p))
            continue;
        put_u32_le(b, at, p.user);
        put_u32_le(b, at + 4, p.address);
        put_u64_le(b, at + 8, p.used);
        at += k_entry;
    }
    // The checksum covers every byte before it, the header included.
    put_u32_le(b, at, fnv1a(b, at));
}

bool tcp_nw_standing_from_bytes(tcp_nw_standing *standing, const uint8_t *bytes, uint32_t length)
{
    // Clearing first means a refused file leaves an empty table, not a partial one.
    clear(standing);
    // length is checked to cover the header and the checksum before the magic and version are
    // read.
    if (length < k_header + 4 || memcmp(bytes, k_magic, sizeof(k_magic)) != 0 ||
        get_u32_le(bytes, 8) != k_version)
        return false;
    const uint32_t count = get_u32_le(bytes, 12);
    // The division test comes first so count × k_entry cannot overflow in the exact-length test.
    // Example: length 60 allows count ≤ (60 - 28) / 16 = 2, and only 2 matches exactly.
    if (count > (length - k_header - 4) / k_entry || length != k_header + count * k_entry + 4 ||
        get_u32_le(bytes, length - 4) != fnv1a(bytes, length - 4))
        return false;
    for (uint32_t n = 0; n < count; ++n)
    {
        const uint32_t at = k_header + n * k_entry;
        const uint32_t user = get_u32_le(bytes, at);
        // A user of 0 would read as an empty slot, so the whole file is refused.
        if (user == 0)
        {
            clear(standing);
            return false;
        }
        // A file from a larger table keeps its most recent pairs: the others make room.
        add(standing, user, get_u32_le(bytes, at + 4), get_u64_le(bytes, at + 8));
    }
    standing->next_used = get_u64_le(bytes, 16);
    // next_used is lifted above every serial loaded, even when the header's value is lower, so the
    // next success is newer than every loaded pair.
    for (uint32_t i = 0; i <= standing->mask; ++i)
    {
        if (!empty(standing->pairs[i]) && standing->pairs[i].used >= standing->next_used)
            standing->next_used = standing->pairs[i].used + 1;
    }
    // The table now matches the bytes just read.
    standing->changed = 0;
    return true;
}
