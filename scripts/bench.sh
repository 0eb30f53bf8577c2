#!/usr/bin/env bash
# Whole-process benchmarks: each job as a user waits for it (start-up, children, page faults), run
# alternately with what the user would otherwise run (A B A B ..., one warm-up pair first), and a table
# of the medians, their ratio against the target, and the peak resident memory of mivora's process tree.
# Most rows compare wall times; the CPU-time rows compare the user + system time of the whole tree: one
# of collections add pinned and unpinned, and the growth rows the same job over a store of N and of 8N
# items (linear work gives about 8; each allows 10), with restore over 2,000 gone applications also held
# to a time of its own.
# Not part of CI.
#
#   scripts/bench.sh [<reference folder>]
#
# The reference scripts and their input makers live outside the project: the folder given, else
# $MIVORA_BENCH_PEERS, else ../shared/bench-peers from the project root. MIVORA_BENCH_ROUNDS sets the
# number of measured rounds (default 15). The release build goes to build-release/.
set -euo pipefail
cd "$(dirname "$0")/.."
project=$PWD
peers=${1:-${MIVORA_BENCH_PEERS:-../shared/bench-peers}}
[ -d "$peers" ] || { echo "bench.sh: no reference folder at $peers" >&2; exit 2; }
peers=$(cd "$peers" && pwd)
rounds=${MIVORA_BENCH_ROUNDS:-15}
python=/usr/bin/python3

scripts/install-deps.sh
scripts/install-bench-deps.sh
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DMIVORA_BUILD_TESTS=OFF \
  -DMIVORA_BUILD_BENCH=OFF >/dev/null
cmake --build build-release -j "${MIVORA_BENCH_JOBS:-$(nproc)}" >/dev/null
mivora=$project/build-release/mivora

work=$(mktemp -d "${TMPDIR:-/tmp}/mivora-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
timer=$work/process_timer
cc -O2 -o "$timer" bench/whole_process/process_timer.c
# at_once <count> <command...>: the command <count> times side by side, "{}" in its arguments replaced
# by the run's number; fails when any of them fails.
at_once=$work/at_once.sh
cat >"$at_once" <<'SCRIPT'
count=$1
shift
pids=()
for ((i = 1; i <= count; i++)); do
  "${@//\{\}/$i}" &
  pids+=($!)
done
status=0
for pid in "${pids[@]}"; do wait "$pid" || status=1; done
exit $status
SCRIPT

# Inputs, made by the reference scripts' own makers.
"$python" "$peers/make_bundles.py" "$work/apps"
"$python" "$peers/make_icons.py" "$work"
# A sandbox with one application carrying the eight-member icon, and one local collection.
icons=$work/icons
bundle=$icons/root/Applications/Iconic.app/Contents
mkdir -p "$bundle/Resources" "$icons/home" "$icons/tmp"
cp "$work/AppIcon.icns" "$bundle/Resources/AppIcon.icns"
cat >"$bundle/Info.plist" <<'PLIST'
<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
	<key>CFBundleIconFile</key>
	<string>AppIcon</string>
	<key>CFBundleIdentifier</key>
	<string>com.example.iconic</string>
</dict>
</plist>
PLIST
in_apps() { HOME=$work/apps/home MIVORA_SYSTEM_ROOT=$work/apps/root TMPDIR=$work "$@"; }
in_icons() { HOME=$icons/home MIVORA_SYSTEM_ROOT=$icons/root TMPDIR=$icons/tmp "$@"; }
in_icons "$mivora" collections create bench >/dev/null
# Large stores for the growth rows: N and 8N of one kind, side by side.
stores=$work/stores
for size in 250 2000; do "$python" bench/whole_process/make_large_stores.py cache "$stores/restore-$size" "$size" "$project/build-release/standins"; done
for size in 2500 20000; do "$python" bench/whole_process/make_large_stores.py cache "$stores/list-$size" "$size" "$project/build-release/standins"; done
for size in 10 2000 10000 16000; do "$python" bench/whole_process/make_large_stores.py cache "$stores/set-$size" "$size" "$project/build-release/standins"; done
for size in 300 2400; do "$python" bench/whole_process/make_large_stores.py collection "$stores/collection-$size" "$size"; done
# in_store <name> <command...>: the command in the sandbox $stores/<name>, whose bin/ comes first on PATH.
in_store() {
  local at=$stores/$1
  shift
  HOME=$at/home MIVORA_SYSTEM_ROOT=$at/root TMPDIR=$at/tmp PATH=$at/bin:$PATH "$@"
}

# One run under the timer: "<wall microseconds> <peak KiB> <CPU microseconds>".
run() {
  local result
  result=$("$@")
  set -- $result
  if [ "$3" != 0 ]; then
    echo "bench.sh: a run ended with status $3" >&2
    exit 1
  fi
  echo "$1 $2 $4"
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

rows=()
# measure <job> <reference> <ratio target> <peak target MiB or -> <function A> <function B> [cpu]
# Compares wall times, or with "cpu" the CPU times of the two process trees.
measure() {
  local job=$1 reference=$2 target=$3 peak_target=$4 a=$5 b=$6 field=1
  [ "${7:-}" = cpu ] && field=3
  local a_times=() b_times=() peak=0 i line
  "$a" >/dev/null
  "$b" >/dev/null
  for ((i = 0; i < rounds; i++)); do
    line=$("$a")
    a_times+=("$(echo "$line" | cut -d' ' -f$field)")
    [ "$(echo "$line" | cut -d' ' -f2)" -gt "$peak" ] && peak=$(echo "$line" | cut -d' ' -f2)
    line=$("$b")
    b_times+=("$(echo "$line" | cut -d' ' -f$field)")
  done
  local a_median b_median
  a_median=$(printf '%s\n' "${a_times[@]}" | median)
  b_median=$(printf '%s\n' "${b_times[@]}" | median)
  rows+=("$(awk -v job="$job" -v ref="$reference" -v a="$a_median" -v b="$b_median" -v t="$target" \
    -v p="$peak" -v pt="$peak_target" 'BEGIN {
      ratio = a / b
      mib = p / 1024
      verdict = (ratio <= t && (pt == "-" || mib <= pt)) ? "yes" : "NO"
      limit = "<= " t (pt == "-" ? "" : ", <= " pt " MiB")
      printf "| %s | %.1f ms | %s %.1f ms | %.3f | %s | %.1f MiB | %s |", job, a / 1000, ref, b / 1000, ratio, limit, mib, verdict
    }')")
}

version_a() { run "$timer" "$mivora" --version; }
version_b() { run "$timer" /bin/true; }
apps_a() { in_apps run "$timer" "$mivora" apps --json; }
apps_b() { in_apps run "$timer" "$python" "$peers/list_apps.py"; }
add_a() { in_icons run "$timer" "$mivora" collections add bench "Flat Icon" "$work/flat.png"; }
add_b() { in_icons run "$timer" "$python" "$peers/normalise_icon.py" "$work/flat.png" "$icons/tmp/normalised.png"; }
# Pinned to one processor there is no thread to be had; the single-threaded CPU time is that of a pinned run.
pinned_add_a() { in_icons run "$timer" taskset -c 0 "$mivora" collections add bench "Flat Icon" "$work/flat.png"; }
pinned_add_b() { in_icons run "$timer" taskset -c 0 "$python" "$peers/normalise_icon.py" "$work/flat.png" "$icons/tmp/normalised.png"; }
# Eight at once, as an agent restyling a Dock runs them: eight icons into one collection.
eight_add_a() { in_icons run "$timer" bash "$at_once" 8 "$mivora" collections add bench "Flat Icon {}" "$work/flat.png"; }
eight_add_b() { in_icons run "$timer" bash "$at_once" 8 "$python" "$peers/normalise_icon.py" "$work/flat.png" "$icons/tmp/normalised-{}.png"; }
extract_a() { in_icons run "$timer" "$mivora" extract-icon Iconic --out "$icons/tmp/extracted.png" --size 1024; }
extract_b() { run "$timer" zsh -c true; }
# Growth from N to 8N (CPU time of the process tree): linear work gives about 8.
restore_2000() { in_store restore-2000 run "$timer" "$mivora" restore; }
restore_250() { in_store restore-250 run "$timer" "$mivora" restore; }
list_20000() { in_store list-20000 run "$timer" "$mivora" list --json; }
list_2500() { in_store list-2500 run "$timer" "$mivora" list --json; }
# set-icon of one application through the helper stand-ins; each run replaces its own entry.
set_icon() { in_store "set-$1" run "$timer" "$mivora" set-icon "$stores/set-$1/root/Applications/Target.app" "$work/flat.png" --appearance light --no-refresh; }
set_16000() { set_icon 16000; }
set_2000() { set_icon 2000; }
set_10000() { set_icon 10000; }
set_10() { set_icon 10; }
apply_2400() { in_store collection-2400 run "$timer" "$mivora" collections apply bench --dry-run; }
apply_300() { in_store collection-300 run "$timer" "$mivora" collections apply bench --dry-run; }

# measure_alone <job> <target ms> <peak target MiB or -> <function> [cpu]: one job against a limit of its own.
measure_alone() {
  local job=$1 target=$2 peak_target=$3 a=$4 field=1
  [ "${5:-}" = cpu ] && field=3
  local times=() peak=0 i line
  "$a" >/dev/null
  for ((i = 0; i < rounds; i++)); do
    line=$("$a")
    times+=("$(echo "$line" | cut -d' ' -f$field)")
    [ "$(echo "$line" | cut -d' ' -f2)" -gt "$peak" ] && peak=$(echo "$line" | cut -d' ' -f2)
  done
  local a_median
  a_median=$(printf '%s\n' "${times[@]}" | median)
  rows+=("$(awk -v job="$job" -v a="$a_median" -v t="$target" -v p="$peak" -v pt="$peak_target" 'BEGIN {
      mib = p / 1024
      verdict = (a / 1000 <= t && (pt == "-" || mib <= pt)) ? "yes" : "NO"
      limit = "<= " t " ms" (pt == "-" ? "" : ", <= " pt " MiB")
      printf "| %s | %.1f ms | - | - | %s | %.1f MiB | %s |", job, a / 1000, limit, mib, verdict
    }')")
}

measure '`mivora --version`' '`/bin/true`' 2.0 - version_a version_b
measure '`apps --json` over 1,000 bundles' 'Python plistlib script' 0.15 16 apps_a apps_b
measure '`collections add` of a 1024² flat-background icon' 'Pillow + SciPy script' 0.10 32 add_a add_b
measure '`collections add` pinned to one core (`taskset -c 0`)' 'the script pinned the same way' 0.10 32 pinned_add_a pinned_add_b
measure 'CPU time (user + system) of `collections add`' 'the same pinned to one core' 1.2 32 add_a pinned_add_a cpu
measure 'eight `collections add` at once' 'eight scripts at once' 0.10 32 eight_add_a eight_add_b
measure '`extract-icon` to 1024 px from an eight-PNG ICNS' '`zsh -c true`' 8 - extract_a extract_b
measure 'CPU time of `restore` over 2,000 entries whose applications are gone' 'the same over 250' 10 - restore_2000 restore_250 cpu
measure_alone 'CPU time of `restore` over 2,000 entries whose applications are gone' 300 - restore_2000 cpu
measure 'CPU time of `list --json` over 20,000 cached icons' 'the same over 2,500' 10 - list_20000 list_2500 cpu
measure 'CPU time of `set-icon` beside 16,000 other cached icons' 'the same beside 2,000' 10 - set_16000 set_2000 cpu
measure 'CPU time of `set-icon` beside 10,000 other cached icons' 'the same beside 10' 4 - set_10000 set_10 cpu
measure 'CPU time of `collections apply --dry-run`, 2,400 icons and applications' 'the same with 300' 10 - apply_2400 apply_300 cpu

echo "Medians of $rounds alternating rounds after a warm-up; $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)."
echo
echo "| job | mivora | reference | ratio | target | peak (mivora tree) | met |"
echo "|---|---|---|---|---|---|---|"
printf '%s\n' "${rows[@]}"
