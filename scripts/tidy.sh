#!/usr/bin/env bash
# The layout of .clang-format over every C++ file, then clang-tidy (.clang-tidy's checks)
# over every translation unit of src/ and standins/,
# as build/compile_commands.json compiles them, several at a time. Prints the findings
# of each unit that has any and exits 1; prints one line and exits 0 when there are none.
#
# TIDY_JOBS: how many units at once (default: the cores, 8 at most).
# MIVORA_TIDY_CACHE: the folder of units found clean before (default ~/.cache/mivora-tidy;
# empty: none). A unit is looked at again unless the same clang-tidy with the same checks
# passed the same text: the unit as clang preprocesses it, comments (and so NOLINTs) kept,
# with its compile command, the checkout's path left out so that other clones share it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

# Layout first: it takes a second, and a file out of layout is named with the line.
git ls-files -z -- '*.cpp' '*.h' | xargs -0 clang-format-14 --dry-run -Werror

# The compile commands come with a configured build tree; configuring writes them
# without building anything (no source of src/ or standins/ is generated).
if [ ! -f build/compile_commands.json ]; then
  cmake -S . -B build -G Ninja -DMIVORA_WARNINGS_AS_ERRORS=ON >/dev/null
fi

cores=$(nproc)
export TIDY_JOBS=${TIDY_JOBS:-$((cores < 8 ? cores : 8))}
export MIVORA_TIDY_CACHE=${MIVORA_TIDY_CACHE-${XDG_CACHE_HOME:-${HOME:-/tmp}/.cache}/mivora-tidy}
exec python3 - <<'PY'
import concurrent.futures
import glob
import hashlib
import json
import os
import shlex
import subprocess
import sys
import time

TIDY, PREPROCESSOR = "clang-tidy-14", "clang++-14"
root = os.getcwd()
jobs = int(os.environ["TIDY_JOBS"])
cache = os.environ["MIVORA_TIDY_CACHE"]


def normalized(data: bytes) -> bytes:
    return data.replace(root.encode(), b"@")


units = []
for entry in json.load(open("build/compile_commands.json")):
    path = os.path.join(entry["directory"], entry["file"])
    if path.startswith((root + "/src/", root + "/standins/")) and path not in (u[0] for u in units):
        arguments = entry.get("arguments") or shlex.split(entry["command"])
        units.append((path, entry["directory"], arguments))
if not units:
    sys.exit("tidy: no translation unit of src/ or standins/ in build/compile_commands.json")

# What every unit's result also depends on: the tool and the checks.
tool = subprocess.run([TIDY, "--version"], capture_output=True, check=True).stdout
configs = sorted(glob.glob(".clang-tidy") + glob.glob("src/**/.clang-tidy", recursive=True) +
                 glob.glob("standins/**/.clang-tidy", recursive=True))
common = hashlib.sha256(tool)
for config in configs:
    common.update(config.encode() + b"\0" + open(config, "rb").read())


def cache_key(path, directory, arguments):
    """The unit's key, or None when it cannot be preprocessed (it is then checked)."""
    command = [PREPROCESSOR]
    skip = False
    for argument in arguments[1:]:
        if skip:
            skip = False
        elif argument in ("-o", "-c"):
            skip = argument == "-o"
        else:
            command.append(argument)
    command += ["-w", "-E", "-C"]
    text = subprocess.run(command, cwd=directory, capture_output=True)
    if text.returncode != 0:
        return None
    key = common.copy()
    key.update(normalized("\0".join(command).encode()) + b"\0" + normalized(text.stdout))
    return key.hexdigest()


def check(unit):
    """(path, whether it is clean, its findings, whether the cache said so)."""
    path, directory, arguments = unit
    key = cache_key(path, directory, arguments) if cache else None
    marker = os.path.join(cache, key) if key else None
    if marker and os.path.exists(marker):
        os.utime(marker)
        return path, True, "", True
    run = subprocess.run([TIDY, "-p", "build", "--quiet", path], capture_output=True, text=True)
    if run.returncode == 0:
        if marker:
            os.makedirs(cache, exist_ok=True)
            open(marker, "w").close()
        return path, True, "", False
    # clang's "N warnings generated." counts what it found in system headers too.
    lines = (run.stdout + run.stderr).splitlines()
    return path, False, "\n".join(l for l in lines if not l.endswith(" generated.")), False


failed = cached = 0
with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
    for path, clean, findings, hit in pool.map(check, units):
        cached += hit
        if not clean:
            failed += 1
            print(findings, flush=True)
if cache and os.path.isdir(cache):
    # Units not met for a month are forgotten.
    for name in os.listdir(cache):
        marker = os.path.join(cache, name)
        if time.time() - os.path.getmtime(marker) > 30 * 86400:
            os.remove(marker)
if failed:
    sys.exit(f"tidy: findings in {failed} of {len(units)} translation units (above)")
print(f"tidy: {len(units)} translation units of src/ and standins/ clean ({cached} known clean before)")
PY
