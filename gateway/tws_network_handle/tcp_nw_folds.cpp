// The folds of what is said about connections that have not signed on (tcp_nw_folds.h): a
// fixed array of entries, each a key and its log_fold, searched in turn; an entry whose
// spell is over serves another key.
#include "gateway/tws_network_handle/tcp_nw_folds.h"

#include <cstdlib>

#include "common/ea_time.h"

tcp_nw_folds *tcp_nw_folds_create(uint32_t count)
{
    tcp_nw_folds *folds = static_cast<tcp_nw_folds *>(calloc(1, sizeof(tcp_nw_folds)));
    if (folds == nullptr)
        return nullptr;
    folds->count = count == 0 ? 1 : count;
    folds->entries = static_cast<tcp_nw_fold_entry *>(calloc(folds->count, sizeof(tcp_nw_fold_entry)));
    if (folds->entries == nullptr)
    {
        free(folds);
        return nullptr;
    }
    return folds;
}

void tcp_nw_folds_destroy(tcp_nw_folds *folds)
{
    if (folds == nullptr)
        return;
    free(folds->entries);
    free(folds);
}

// Whether the entry's spell is over: it may serve another key.
static bool tcp_nw_folds_spell_over(const tcp_nw_fold_entry *entry, uint32_t now)
{
    return entry->fold.open == 0 ||
           (entry->fold.left_out == 0 && ea_get_tick_difference(now, entry->fold.tick) >= LOG_FOLD_SECOND_MS);
}

// The key's entry; or, when `claim`, a free one or one whose spell is over, given to it;
// null when there is none.
static tcp_nw_fold_entry *tcp_nw_folds_of(tcp_nw_folds *folds, uint16_t code, uint32_t address,
                                          uint32_t user_id, bool claim, uint32_t now)
{
    tcp_nw_fold_entry *claimable = nullptr;
    for (uint32_t i = 0; i < folds->count; ++i)
    {
        tcp_nw_fold_entry *entry = &folds->entries[i];
        if (entry->code == code && entry->address == address && entry->user_id == user_id && code != 0)
            return entry;
        if (claimable == nullptr && (entry->code == 0 || tcp_nw_folds_spell_over(entry, now)))
            claimable = entry;
    }
    if (!claim || claimable == nullptr)
        return nullptr;
    *claimable = tcp_nw_fold_entry{code, address, user_id, log_fold{}};
    return claimable;
}

tcp_nw_fold_verdict tcp_nw_folds_admit(tcp_nw_folds *folds, uint16_t code, uint32_t address, uint32_t user_id,
                                       uint32_t now)
{
    tcp_nw_fold_entry *entry = tcp_nw_folds_of(folds, code, address, user_id, true, now);
    if (entry == nullptr)
        return TCP_NW_FOLD_NO_ENTRY;
    return log_fold_admit_at(&entry->fold, 1, now) ? TCP_NW_FOLD_AT_ONCE : TCP_NW_FOLD_COUNTED;
}

uint32_t tcp_nw_folds_due(tcp_nw_folds *folds, uint32_t now, bool all, uint16_t skip_code, tcp_nw_folded *due,
                          uint32_t max)
{
    uint32_t filled = 0;
    for (uint32_t i = 0; i < folds->count && filled < max; ++i)
    {
        tcp_nw_fold_entry *entry = &folds->entries[i];
        if (entry->code == 0 || (entry->code == skip_code && !all))
            continue;
        const uint32_t count = all ? log_fold_due_now(&entry->fold) : log_fold_due_at(&entry->fold, now);
        if (count > 0)
            due[filled++] = tcp_nw_folded{entry->code, entry->address, entry->user_id, count};
    }
    return filled;
}

uint32_t tcp_nw_folds_due_of(tcp_nw_folds *folds, uint16_t code, uint32_t address, uint32_t user_id,
                             uint32_t now)
{
    tcp_nw_fold_entry *entry = tcp_nw_folds_of(folds, code, address, user_id, false, now);
    return entry != nullptr ? log_fold_due_at(&entry->fold, now) : 0;
}

bool tcp_nw_folds_in_spell(tcp_nw_folds *folds, uint16_t code, uint32_t address, uint32_t user_id,
                           uint32_t now)
{
    const tcp_nw_fold_entry *entry = tcp_nw_folds_of(folds, code, address, user_id, false, now);
    return entry != nullptr && !tcp_nw_folds_spell_over(entry, now);
}
