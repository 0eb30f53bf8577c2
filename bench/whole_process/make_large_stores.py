# Inputs for the growth rows of scripts/bench.sh: stores as long-lived installations and agents fill them.
#   make_large_stores.py cache <folder> <entries> <standins folder>
#       a sandbox (root/, home/, tmp/, bin/) with the helper files (the stand-ins, reached through a sudo
#       that only drops -n), one application Target.app with no entry, and <entries> icon-cache entries
#       whose applications are gone
#   make_large_stores.py collection <folder> <count>
#       a sandbox with <count> applications and a local collection "bench" of <count> done icons, one
#       for each of them
import json, os, plistlib, sys

kind, base, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
root, home = os.path.join(base, "root"), os.path.join(base, "home")
support = os.path.join(home, "Library/Application Support/com.quartelmisko.Mivora")
for d in (root + "/Applications", home + "/Library/Preferences", support, base + "/tmp", base + "/bin"):
    os.makedirs(d, exist_ok=True)


def bundle(name):
    contents = f"{root}/Applications/{name}.app/Contents"
    os.makedirs(contents + "/MacOS", exist_ok=True)
    info = {"CFBundleName": name, "CFBundleIdentifier": "com.example." + name.replace(" ", "").lower(),
            "CFBundleVersion": "1", "CFBundlePackageType": "APPL", "CFBundleExecutable": "App"}
    with open(contents + "/Info.plist", "wb") as f:
        plistlib.dump(info, f)
    with open(contents + "/MacOS/App", "wb") as f:
        f.write(b"x" * 4096)


if kind == "cache":
    standins = sys.argv[4]
    helpers = root + "/usr/local/lib/mivora"
    os.makedirs(helpers, exist_ok=True)
    for name in ("helper.sh", "fileicon"):
        if not os.path.lexists(f"{helpers}/{name}"):
            os.symlink(f"{standins}/{name}", f"{helpers}/{name}")
    with open(base + "/bin/sudo", "w") as f:
        f.write('#!/bin/sh\n[ "$1" = -n ] && shift\nexec "$@"\n')
    os.chmod(base + "/bin/sudo", 0o755)
    bundle("Target")
    cache = {}
    for i in range(count):
        path = f"{root}/Applications/Retired Application {i:05d}.app"
        cache[path] = {"appPath": path, "iconFileName": f"{i:08X}-5D1C-4B7E-9A43-0C2F6E8B1D5A.png",
                       "appName": f"Retired Application {i:05d}", "timestamp": 726000000.25 + i,
                       "appVersion": str(i)}
    with open(support + "/icon-cache.json", "w") as f:
        json.dump(cache, f, separators=(",", ":"))
elif kind == "collection":
    icons = {}
    for i in range(count):
        name = f"Studio App {i:05d}"
        bundle(name)
        icons[f"studio-app-{i:05d}"] = {"appName": name, "status": "done", "attempts": 1, "dark": False,
                                         "updatedAt": "2026-03-01T09:15:00Z"}
    folder = support + "/collections/bench"
    for sub in ("icons", "raw", "sources"):
        os.makedirs(f"{folder}/{sub}", exist_ok=True)
    manifest = {"schema": 1, "slug": "bench", "name": "Bench", "description": "", "accent": "#8b8b8b",
                "createdAt": "2026-03-01T09:15:00Z", "icons": icons, "publish": {}}
    with open(folder + "/manifest.json", "w") as f:
        json.dump(manifest, f, indent=2)
else:
    sys.exit(f"make_large_stores.py: unknown kind {kind}")
