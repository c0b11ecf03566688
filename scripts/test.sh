#!/usr/bin/env bash
# Builds everything and runs every test.
#   scripts/test.sh                 plain build in build/
#   scripts/test.sh address         AddressSanitizer + UndefinedBehaviorSanitizer in build-asan/
#   scripts/test.sh thread          ThreadSanitizer in build-tsan/
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
mode=${1:-plain}
case "$mode" in
    plain)   dir=$top/build;      args=() ;;
    address) dir=$top/build-asan; args=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DQEL_SANITIZE=address -DCMAKE_BUILD_TYPE=Debug) ;;
    thread)  dir=$top/build-tsan; args=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DQEL_SANITIZE=thread -DCMAKE_BUILD_TYPE=Debug) ;;
    *) echo "usage: $0 [plain|address|thread]" >&2; exit 2 ;;
esac
"$top/scripts/build.sh" "$dir" "${args[@]}"
# The suite runs in a zone that is neither UTC nor exchange time (UTC+05:30) and has no
# daylight saving, so that code taking the host's zone for exchange time fails here instead
# of passing by coincidence. Each test process then takes a zone of the same kind whose local
# midnight is hours away (tests/support/midday_zone.h), so that no case meets the day's roll
# by the hour it runs; suites whose own output is in local time pin their zone.
export TZ=America/Phoenix
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}:suppressions=$top/tests/tsan_suppressions.txt"
cd "$dir"
ctest --output-on-failure -j "$(nproc)"
