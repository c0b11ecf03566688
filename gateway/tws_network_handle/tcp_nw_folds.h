// tcp_nw_folds: what the workstation server says about connections that have not signed on
// (log lines and console events), folded per code, peer address and user id, so that a
// flood of them says a few lines a second while each key is still named.
#pragma once

#include <cstdint>

#include "gateway/shared/log_fold.h"

// Happenings about connections that have not signed on, folded per code, peer address and
// user id: the first of each at once, then a second later one count of the rest, while they
// go on. A key is only ever counted under its own entry: with every entry in an open spell,
// a happening of a key that has none is TCP_NW_FOLD_NO_ENTRY (its owner raises it on its own,
// or counts it with the others of its code).
enum
{
    TCP_NW_EVENT_FOLDS_PER_SLOT = 2,
    TCP_NW_EVENT_FOLDS_SPARE = 32,
};

enum tcp_nw_fold_verdict
{
    TCP_NW_FOLD_AT_ONCE,
    TCP_NW_FOLD_COUNTED,
    TCP_NW_FOLD_NO_ENTRY,
};

struct tcp_nw_fold_entry
{
    uint16_t code; // 0: unused
    uint32_t address;
    uint32_t user_id;
    log_fold fold;
};

struct tcp_nw_folds
{
    uint32_t count;
    tcp_nw_fold_entry *entries;
};

struct tcp_nw_folded
{
    uint16_t code;
    uint32_t address;
    uint32_t user_id;
    uint32_t count;
};

tcp_nw_folds *tcp_nw_folds_create(uint32_t count);
void tcp_nw_folds_destroy(tcp_nw_folds *folds);
tcp_nw_fold_verdict tcp_nw_folds_admit(tcp_nw_folds *folds, uint16_t code, uint32_t address, uint32_t user_id,
                                       uint32_t now);
// The folded counts due now (with `all`, every count still open); how many were filled.
// `skip_code` (0: none) is left for its own report.
uint32_t tcp_nw_folds_due(tcp_nw_folds *folds, uint32_t now, bool all, uint16_t skip_code, tcp_nw_folded *due,
                          uint32_t max);
// The count due now of one key's fold (0 when none is due or it has no fold).
uint32_t tcp_nw_folds_due_of(tcp_nw_folds *folds, uint16_t code, uint32_t address, uint32_t user_id,
                             uint32_t now);
// Whether the key is in a spell now (its next happening is counted or said with its own).
bool tcp_nw_folds_in_spell(tcp_nw_folds *folds, uint16_t code, uint32_t address, uint32_t user_id,
                           uint32_t now);
