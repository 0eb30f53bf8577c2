#!/usr/bin/env bash
# The whole test suite under a sanitizer, built with clang into build-sanitize-<mode>/:
#   address  AddressSanitizer (leaks included) with UndefinedBehaviorSanitizer
#   thread   ThreadSanitizer
# Any report from any process the tests start fails the run, also one from a
# program whose output or status no test looks at: each report is written to
# build-sanitize-<mode>/reports/ and shown at the end.
#   scripts/sanitize.sh address|thread [ctest arguments...]
set -euo pipefail
cd "$(dirname "$0")/.."
mode="${1:-}"
case "$mode" in
  address | thread) shift ;;
  *)
    echo "usage: scripts/sanitize.sh address|thread [ctest arguments...]" >&2
    exit 64
    ;;
esac
build="build-sanitize-$mode"
jobs="${JOBS:-$(nproc)}"

scripts/install-deps.sh
launcher=()
if command -v ccache >/dev/null; then
  # Paths below the checkout are hashed relative to it, so that another clone reuses the cache.
  export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}"
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
# -O1: the usual level for sanitizers, several times faster than -O0 at run time
# and with stacks still whole; -g1 gives the reports their lines.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_C_FLAGS_DEBUG="-O1 -g1" -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" -DMIVORA_SANITIZE="$mode" \
  -DMIVORA_WARNINGS_AS_ERRORS=ON -DMIVORA_BUILD_BENCH=OFF -DMIVORA_STATIC_DEPENDENCIES=OFF \
  "${launcher[@]}" >/dev/null
cmake --build "$build" -j "$jobs"

reports="$PWD/$build/reports"
rm -rf "$reports"
mkdir -p "$reports"
# Every sanitizer stops a process at its first report and writes the report to
# reports/sanitizer.<pid>; the tests pass these variables on to every program they
# start. ThreadSanitizer's usual second at each exit, left for late races, would
# add a second to every run of the tool. Suppressions: tests/sanitizer/, for code that is not ours.
common="halt_on_error=1:print_stacktrace=1:log_path=$reports/sanitizer"
export UBSAN_OPTIONS="$common"
export ASAN_OPTIONS="$common:detect_leaks=1:check_initialization_order=1:strict_init_order=1"
export TSAN_OPTIONS="$common:atexit_sleep_ms=0:second_deadlock_stack=1:suppressions=$PWD/tests/sanitizer/thread_suppressions.txt"

status=0
ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 300 "$@" || status=$?
found=("$reports"/*)
if [ -e "${found[0]}" ]; then
  echo "${#found[@]} sanitizer report(s) in $reports:" >&2
  for report in "${found[@]}"; do
    echo "== $report" >&2
    head -n 60 "$report" >&2
  done
  status=1
fi
exit "$status"
