#!/usr/bin/env bash
# clang-tidy (.clang-tidy's checks) over every translation unit of src/ and standins/,
# as build/compile_commands.json compiles them, several at a time. Prints the
# findings of each unit that has any and exits 1; prints one line and exits 0 when
# there are none. TIDY_JOBS sets how many run at once (default: the cores, 8 at most).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
tidy=clang-tidy-14

# The compile commands come with a configured build tree; configuring writes them
# without building anything (no source of src/ or standins/ is generated).
if [ ! -f build/compile_commands.json ]; then
  cmake -S . -B build -G Ninja -DMIVORA_WARNINGS_AS_ERRORS=ON >/dev/null
fi

mapfile -t units < <(python3 - "$PWD" <<'PY'
import json, sys
root = sys.argv[1].rstrip("/") + "/"
seen = set()
for entry in json.load(open("build/compile_commands.json")):
    path = entry["file"]
    if not path.startswith("/"):
        path = entry["directory"].rstrip("/") + "/" + path
    if path.startswith((root + "src/", root + "standins/")) and path not in seen:
        seen.add(path)
        print(path)
PY
)
if [ ${#units[@]} -eq 0 ]; then
  echo "tidy: no translation unit of src/ or standins/ in build/compile_commands.json" >&2
  exit 1
fi

cores=$(nproc)
jobs=${TIDY_JOBS:-$((cores < 8 ? cores : 8))}
# Each unit's output is held until it ends, so that the units' findings do not interleave;
# a clean unit prints nothing (clang's "N warnings generated" counts system headers).
status=0
printf '%s\0' "${units[@]}" | xargs -0 -n 1 -P "$jobs" sh -c '
  out=$("$0" -p build --quiet "$1" 2>&1) && exit 0
  printf "%s\n" "$out" | grep -v "warnings\? generated\.$"
  exit 1' "$tidy" || status=$?
if [ "$status" -ne 0 ]; then
  echo "tidy: findings above (in ${#units[@]} translation units checked)" >&2
  exit 1
fi
echo "tidy: ${#units[@]} translation units of src/ and standins/ clean"
