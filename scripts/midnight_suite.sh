#!/usr/bin/env bash
# Runs the suite case by case with the wall clock moved so that a midnight falls in the
# middle of each case, then names the cases that fail there but pass at noon under the same
# kind of shift. A case that starts programs must pass at any hour: this is how it is shown.
#
#   scripts/midnight_suite.sh [options] [build-dir]        (build-dir: build/)
#     -m MOMENTS  the midnights, a comma list of
#                   local     00:00 in the suite's zone (America/Phoenix, 07:00 UTC), where
#                             the programs would roll their day were they in it
#                   utc       00:00 UTC: the FIX engine's session day
#                   exchange  00:00 at UTC+05:30 (18:30 UTC): the exchange's date
#                 or "turns": each case meets one of the three, in turn (default: all three)
#     -j N        cases at once (default 4)
#     -R REGEX    only the cases whose name matches (grep -E)
#     -c FILE     only the cases named in FILE, one a line
#     -n          no noon pass: the lead before midnight is then -l for every case
#     -l SECONDS  the lead without a noon pass (default 2)
#     -o DIR      the results folder (default: build-dir/midnight_suite)
#
# The clock is moved with libfaketime (the distribution's faketime and libfaketime packages)
# by a fixed offset from the real clock, so every program a case starts sees the same time
# as the case. The monotonic clock is left alone, so every wait and time-out runs as usual:
# a faked one would put the deadlines of the waits libfaketime does not see (a condition
# variable's on the monotonic clock) hours away. libfaketime's own clock_nanosleep fails at
# once on a monotonic deadline it does not fake, so a small preloaded shim, built here, sends
# the monotonic sleeps straight to the kernel.
# The noon pass runs first, at 12:00 UTC (five hours or more from each midnight), and
# measures each case; in the midnight pass a case then starts half its noon time before
# the midnight (at least 1 s, at most 60 s). Each case's output is kept in DIR/logs/, the
# verdicts in DIR/noon.results and DIR/midnight.results. A case that fails at midnight only
# runs twice more at noon (DIR/noon_again.results): a case that fails at noon too fails
# because of the shift itself (what libfaketime cannot hide), and is named. Exit 0 when no
# case failed at midnight only.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)

preload=/usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1

# One case: "run_one PASS INDEX MOMENT LEAD" with the folder in $out. Called by xargs.
if [ "${1:-}" = "--one" ]; then
    pass=$2 index=$3 moment=$4 lead=$5
    case "$moment" in
        local) at="07:00:00" ;;
        utc) at="00:00:00" ;;
        exchange) at="18:30:00" ;;
        noon) at="12:00:00" ;;
    esac
    # The case as ctest runs it, written out once by the main script (cases/INDEX.*).
    case_file="$out/cases/$index"
    name=$(cat "$case_file.name")
    mapfile -t command <"$case_file.command"
    directory=$(cat "$case_file.directory")
    limit=$(cat "$case_file.timeout")
    mapfile -t environment <"$case_file.environment"
    mapfile -t locks <"$case_file.locks"
    log="$out/logs/$pass.$moment.$index.$$.log"
    # The offset is read as late as possible, right before the case's program starts (and
    # after any lock is held): the case then starts `lead` seconds before the moment. It is
    # never negative: the next such moment, tomorrow's when today's is past.
    # shellcheck disable=SC2016
    run=(bash -c 'now=$(date -u +%s)
        offset=$(($(date -u -d "$(date -u +%F) $1" +%s) - $2 - now))
        [ "$offset" -lt 0 ] && offset=$((offset + 86400))
        date +%s.%N >"$3"
        shift 3
        exec env LD_PRELOAD="$out/monotonic_sleep.so $preload" FAKETIME="+$offset" \
            FAKETIME_DONT_FAKE_MONOTONIC=1 "$@"' \
        _ "$at" "$lead" "$log.start" env "${environment[@]}" "${command[@]}")
    # A resource lock of ctest is held here as a file lock, one for the machine (as the
    # processes it guards are seen machine-wide); the time limit starts after it.
    run=(timeout -k 10 "${limit%.*}" "${run[@]}")
    for lock in "${locks[@]}"; do
        run=(flock "${TMPDIR:-/tmp}/qel_suite_lock.$lock" "${run[@]}")
    done
    status=0
    (cd "${directory:-$out}" && "${run[@]}") >"$log" 2>&1 || status=$?
    seconds=$(echo "$(date +%s.%N) - $(cat "$log.start" 2>/dev/null || date +%s.%N)" | bc)
    rm -f "$log.start"
    verdict=pass
    if [ "$status" -ne 0 ]; then
        verdict=fail
    elif grep -q '^\[  SKIPPED \]' "$log"; then
        verdict=skip
    fi
    printf '%s\t%s\t%.1f\t%s\t%s\n' "$verdict" "$moment" "$seconds" "$lead" "$name" >>"$out/$pass.results"
    exit 0
fi

moments=local,utc,exchange
jobs=4
regex=
cases_file=
noon=1
default_lead=2
out=
while getopts "m:j:R:c:nl:o:" option; do
    case "$option" in
        m) moments=$OPTARG ;;
        j) jobs=$OPTARG ;;
        R) regex=$OPTARG ;;
        c) cases_file=$OPTARG ;;
        n) noon=0 ;;
        l) default_lead=$OPTARG ;;
        o) out=$OPTARG ;;
        *) sed -n '6,18p' "$0" >&2; exit 2 ;;
    esac
done
shift $((OPTIND - 1))
build=$(cd "${1:-$top/build}" && pwd)
[ -f "$preload" ] || { echo "$0: $preload is missing: apt-get install faketime libfaketime" >&2; exit 2; }
for tool in jq bc flock timeout cc; do
    command -v "$tool" >/dev/null || { echo "$0: $tool is missing" >&2; exit 2; }
done
out=${out:-$build/midnight_suite}
rm -rf "$out"
mkdir -p "$out/logs"
cat >"$out/monotonic_sleep.c" <<'EOF_SHIM'
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

int clock_nanosleep(clockid_t clock, int flags, const struct timespec *request, struct timespec *remain)
{
    if (clock == CLOCK_MONOTONIC || clock == CLOCK_BOOTTIME)
        return syscall(SYS_clock_nanosleep, clock, flags, request, remain) == 0 ? 0 : errno;
    int (*next)(clockid_t, int, const struct timespec *, struct timespec *) =
        (int (*)(clockid_t, int, const struct timespec *, struct timespec *))dlsym(RTLD_NEXT, "clock_nanosleep");
    return next(clock, flags, request, remain);
}
EOF_SHIM
cc -O2 -shared -fPIC -o "$out/monotonic_sleep.so" "$out/monotonic_sleep.c" -ldl
out=$(cd "$out" && pwd)
export out preload

# The suite's zone, as scripts/test.sh runs it.
export TZ=America/Phoenix
(cd "$build" && ctest --show-only=json-v1) >"$out/tests.json"
mkdir -p "$out/cases"
# One file per case and property, for the workers (one jq run for the whole suite).
jq -r '.tests | to_entries[] | .key as $i | .value as $t |
    ($t.properties // []) as $p |
    "\($i)\t\($t.name)",
    ("@\($i).command"), ($t.command[]),
    ("@\($i).environment"), ($p[] | select(.name == "ENVIRONMENT") | .value[]),
    ("@\($i).locks"), ($p[] | select(.name == "RESOURCE_LOCK") | .value[]),
    ("@\($i).directory"), ([$p[] | select(.name == "WORKING_DIRECTORY") | .value][0] // ""),
    ("@\($i).timeout"), ([$p[] | select(.name == "TIMEOUT") | .value][0] // 1500)' "$out/tests.json" |
    awk -v dir="$out/cases" '
        /^[0-9]+\t/ { split($0, f, "\t"); sub(/^[0-9]+\t/, ""); print > (dir "/" f[1] ".name"); close(dir "/" f[1] ".name");
                      print f[1] "\t" $0 > (dir "/all"); file = ""; next }
        /^@[0-9]+\./ { if (file != "") close(file); file = dir "/" substr($0, 2); printf "" > file; next }
        { print >> file }'
count=$(wc -l <"$out/cases/all")
: >"$out/chosen"
while IFS=$'\t' read -r i name; do
    if [ -n "$regex" ] && ! grep -qE -- "$regex" <<<"$name"; then continue; fi
    if [ -n "$cases_file" ] && ! grep -qxF -- "$name" "$cases_file"; then continue; fi
    printf '%s\t%s\n' "$i" "$name" >>"$out/chosen"
done <"$out/cases/all"
echo "$(wc -l <"$out/chosen") of $count cases, $jobs at once, midnights: $moments"

if [ "$moments" = turns ]; then
    set -- local utc exchange
    turns=1
else
    IFS=, read -r -a list <<<"$moments"
    set -- "${list[@]}"
    turns=0
fi

if [ "$noon" = 1 ]; then
    : >"$out/noon.results"
    cut -f1 "$out/chosen" | sed 's/$/ noon 0/' |
        xargs -P "$jobs" -L 1 "$0" --one noon
    echo "noon: $(grep -c '^pass' "$out/noon.results" || true) passed," \
        "$(grep -c '^fail' "$out/noon.results" || true) failed"
fi

: >"$out/midnight.results"
n=0
while IFS=$'\t' read -r index name; do
    lead=$default_lead
    if [ "$noon" = 1 ]; then
        took=$(awk -F'\t' -v n="$name" '$5 == n { print $3; exit }' "$out/noon.results")
        lead=$(awk -v t="${took:-2}" 'BEGIN { l = int(t / 2 + 0.5); if (l < 1) l = 1; if (l > 60) l = 60; print l }')
    fi
    if [ "$turns" = 1 ]; then
        all=("$@")
        echo "$index ${all[$((n % 3))]} $lead"
    else
        for moment in "$@"; do echo "$index $moment $lead"; done
    fi
    n=$((n + 1))
done <"$out/chosen" | xargs -P "$jobs" -L 1 "$0" --one midnight

count_of() { grep -c "^$1" "$2" || true; }
# The cases that failed at midnight (name and moment), less those that failed at noon.
midnight_only() {
    # (by the files' own names: the results folder's path may say "midnight" too)
    awk -F'\t' 'FILENAME !~ /\/midnight\.results$/ && $1 == "fail" { bad[$5] = 1; next }
                 FILENAME ~ /\/midnight\.results$/ && $1 == "fail" && !bad[$5] { print $5 "\t" $2 }' \
        "$out"/noon*.results "$out/midnight.results" | sort
}
echo
if [ "$noon" = 1 ]; then
    # A case that failed at midnight only runs twice more at noon: one that fails there too
    # fails because of the shift itself, not because of midnight.
    : >"$out/noon_again.results"
    midnight_only | cut -f1 | sort -u >"$out/again"
    if [ -s "$out/again" ]; then
        awk -F'\t' 'NR == FNR { again[$0] = 1; next } again[$2] { print $1 " noon 0"; print $1 " noon 0" }' \
            "$out/again" "$out/chosen" | xargs -P "$jobs" -L 1 "$0" --one noon_again
    fi
    echo "Failed at noon (the clock's shift itself):"
    awk -F'\t' '$1 == "fail" { print "  " $5 }' "$out"/noon*.results | sort -u
    echo "Failed at midnight only:"
    midnight_only | sed 's/^/  /; s/\t\(.*\)$/ (\1)/' | tee "$out/midnight_only"
    echo "noon: $(count_of pass "$out/noon.results") passed, $(count_of fail "$out/noon.results") failed," \
        "$(count_of skip "$out/noon.results") skipped"
else
    echo "Failed at midnight:"
    awk -F'\t' '$1 == "fail" { print "  " $5 " (" $2 ")" }' "$out/midnight.results" | sort |
        tee "$out/midnight_only"
fi
echo "midnight: $(count_of pass "$out/midnight.results") passed, $(count_of fail "$out/midnight.results") failed," \
    "$(count_of skip "$out/midnight.results") skipped"
[ ! -s "$out/midnight_only" ]
