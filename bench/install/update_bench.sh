#!/usr/bin/env bash
# Update and repair benchmark: a package of about 1 GiB and 420 entries
# (random and compressible files in nested folders, deflated), published with
# its manifest on the local deployment, installed with `ashen-vigil-invoke`;
# then updates to releases that change 1 %, 10 % and 50 % of the entries, each
# from the same installed build, and a repair of three damaged files. Every
# request goes through a counting relay on the loopback.
#
# usage: bench/install/update_bench.sh [BUILD_DIR] [WORK_DIR]
#   BUILD_DIR  a build folder with ashen-vigil-invoke and ashen-vigil-deployment
#              built with the default deployment URLs (default: build)
#   WORK_DIR   where the packages are generated and kept between runs
#              (default: /tmp/av-update-bench)
#
# For each case: the bytes the relay passed from the deployment to the driver
# (the manifest on its own line), divided by the compressed size of the
# entries whose content the installed build lacks (aim: at most 1.05); the
# requests and connections; the time against a full install of the same
# release; the bytes the driver wrote to the disk; its peak memory.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
work="${2:-/tmp/av-update-bench}"
invoke="$build/src/app/ashen-vigil-invoke"
deployment="$build/deploy/ashen-vigil-deployment"
for tool in "$invoke" "$deployment"; do
  [[ -x "$tool" ]] || { echo "missing $tool: build it first" >&2; exit 1; }
done
for tool in zip python3 /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 1; }
done
mkdir -p "$work"

# The releases: 1.0.0, then 1.1.0, 1.10.0 and 1.50.0, whose given share of the
# entries has another content (the files picked evenly across the tree).
entries=420
if [[ ! -f "$work/1.50.0.zip" ]]; then
  echo "generating the packages in $work (once)..." >&2
  rm -rf "$work/content"
  python3 - "$work/content" "$entries" <<'PY'
import binascii, os, sys
root, count = sys.argv[1], int(sys.argv[2]) // 2
random_total = 700 * 2**20
text_total = 700 * 2**20
def write(path, size, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        left = size
        while left > 0:
            n = min(left, 1 << 20)
            f.write(binascii.hexlify(os.urandom(n // 2 + 1))[:n] if text else os.urandom(n))
            left -= n
for i in range(count):
    folder = os.path.join(root, "base", f"data{i % 4}", f"pack{i % 7}", f"level{i % 3}")
    write(os.path.join(folder, f"random{i}.bin"), (random_total // count) * (50 + (i * 37) % 100) // 100, False)
    write(os.path.join(folder, f"text{i}.txt"), (text_total // count) * (50 + (i * 53) % 100) // 100, True)
PY
  mkdir -p "$work/content/base/bin"
  printf '#!/bin/sh\necho "Ashen Vigil $*"\n' > "$work/content/base/bin/ashen-vigil.exe"
  chmod 0755 "$work/content/base/bin/ashen-vigil.exe"
  (cd "$work/content/base" && zip -q -r "$work/1.0.0.zip" .)
  for share in 1 10 50; do
    rm -rf "$work/content/v"
    cp -al "$work/content/base" "$work/content/v"
    # Every (100 / share)-th entry gets another content (a new file, not the linked one).
    python3 - "$work/content/v" "$share" <<'PY'
import os, sys
root, share = sys.argv[1], int(sys.argv[2])
files = sorted(os.path.join(d, f) for d, _, fs in os.walk(root) for f in fs if not f.endswith(".exe"))
step = 100 / share
picked = [files[int(k * step)] for k in range(int(len(files) / step))]
for path in picked:
    data = open(path, "rb").read()
    os.remove(path)
    with open(path, "wb") as f:
        f.write(os.urandom(4096) + data[4096:])
print(f"{len(picked)} of {len(files)} entries changed", file=sys.stderr)
PY
    (cd "$work/content/v" && zip -q -r "$work/1.$share.0.zip" .)
  done
  rm -rf "$work/content"
fi

# The deployment, on the ports the driver knows.
data="$work/deployment"
rm -rf "$data" && mkdir -p "$data"
"$deployment" serve --data "$data" >"$work/deployment.out" 2>"$work/deployment.err" &
deployment_pid=$!

# The counting relay: bytes from the deployment to the driver, requests and connections.
relay_port=3311
python3 "$root/bench/install/counting_relay.py" "$relay_port" 3211 "$work/relayed" &
relay_pid=$!
home="$work/home"
cleanup() {
  kill "$deployment_pid" "$relay_pid" 2>/dev/null || true
  wait "$deployment_pid" "$relay_pid" 2>/dev/null || true
  rm -rf "$home" "$work/installed"
}
trap cleanup EXIT
for _ in $(seq 100); do
  grep -q '"api"' "$work/deployment.out" 2>/dev/null && [[ -f "$work/relayed" ]] && break
  sleep 0.1
done
grep -q '"api"' "$work/deployment.out" || { echo "the deployment did not start" >&2; cat "$work/deployment.err" >&2; exit 1; }

run_env=(env -u APPDATA XDG_CONFIG_HOME="$home" HOME="$home")
# Each release as "latest" gives it once published, its package and manifest
# fetched through the relay.
for version in 1.0.0 1.1.0 1.10.0 1.50.0; do
  "$deployment" publish-game --data "$data" --version "$version" "$work/$version.zip" >/dev/null
  "${run_env[@]}" "$invoke" latest | python3 -c '
import json, sys, urllib.request
r = json.loads(sys.stdin.readline())["ok"]
port, out = sys.argv[1], sys.argv[2]
with open(out + ".manifest", "wb") as f:
    f.write(urllib.request.urlopen(r["manifest"]["url"]).read())
for link in (r, r["manifest"]):
    link["url"] = link["url"].replace(":3211/", ":" + port + "/")
open(out, "w").write(json.dumps(r))' "$relay_port" "$work/release-$version.json"
done
package_bytes=$(stat -c %s "$work/1.0.0.zip")
entry_count=$(python3 -c 'import json,sys; print(len(json.load(open(sys.argv[1]))["entries"]))' "$work/release-1.0.0.json.manifest")

relayed() { cat "$work/relayed"; }
# One command of the driver, measured: prints its figures as JSON.
measure() {  # NAME ARGS
  local before after start end
  before=$(relayed)
  start=$(date +%s.%N)
  "${run_env[@]}" /usr/bin/time -v -o "$work/time.txt" "$invoke" "$1" "$2" >"$work/driver.out"
  end=$(date +%s.%N)
  tail -n 1 "$work/driver.out" | grep -q '"ok"' || { echo "$1 failed:" >&2; tail -n 1 "$work/driver.out" >&2; exit 1; }
  sleep 0.3
  after=$(relayed)
  python3 - "$before" "$after" "$start" "$end" "$work/time.txt" <<'PY'
import json, sys
before, after = json.loads(sys.argv[1]), json.loads(sys.argv[2])
time = {}
for line in open(sys.argv[5]):
    key, _, value = line.strip().rpartition(": ")
    time[key] = value
print(json.dumps({
    "bytes": after["bytes"] - before["bytes"],
    "requests": after["requests"] - before["requests"],
    "connections": after["connections"] - before["connections"],
    "seconds": float(sys.argv[4]) - float(sys.argv[3]),
    "written": int(time["File system outputs"]) * 512,
    "peak": int(time["Maximum resident set size (kbytes)"]) * 1024,
}))
PY
}
# The compressed bytes of the entries of NEW whose content OLD lacks (or of the entries named).
needed() {  # NEW_MANIFEST OLD_MANIFEST|- [PATH...]
  python3 - "$@" <<'PY'
import json, sys
new = json.load(open(sys.argv[1]))["entries"]
if sys.argv[2] == "-":
    names = set(sys.argv[3:])
    print(sum(e["compressed"] for e in new if e["path"] in names))
else:
    have = {e["sha256"] for e in json.load(open(sys.argv[2]))["entries"] if e["kind"] == "file"}
    print(sum(e["compressed"] for e in new if e["kind"] == "file" and e["sha256"] not in have))
PY
}
report() {  # LABEL FIGURES NEEDED MANIFEST_BYTES FULL_SECONDS
  python3 - "$@" <<'PY'
import json, sys
label, f, needed, manifest, full = sys.argv[1], json.loads(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), sys.argv[5]
body = f["bytes"] - manifest
ratio = body / needed if needed else float("nan")
line = (f"{label:<22} {body:>13} B for {needed:>13} B needed: {ratio:6.4f} x (aim <= 1.05); manifest {manifest} B; "
        f"{f['requests']} requests, {f['connections']} connections; {f['seconds']:.2f} s")
if full != "-":
    line += f" ({f['seconds'] / float(full):.2f} x the full install's {float(full):.2f} s)"
line += f"; {f['written'] / 2**20:.1f} MiB written; peak {f['peak'] / 2**20:.1f} MiB"
print(line)
PY
}

echo "package: $package_bytes bytes, $entry_count entries"
rm -rf "$home" "$work/installed" && mkdir -p "$home"
full=$(measure install "{\"release\": $(cat "$work/release-1.0.0.json")}")
report "full install 1.0.0" "$full" "$package_bytes" 0 -
mv "$home" "$work/installed"
for share in 1 10 50; do
  version="1.$share.0"
  # The full install of the same release, for its time.
  rm -rf "$home" && mkdir -p "$home"
  whole=$(measure install "{\"release\": $(cat "$work/release-$version.json")}")
  whole_seconds=$(python3 -c 'import json,sys; print(json.loads(sys.argv[1])["seconds"])' "$whole")
  rm -rf "$home" && cp -a "$work/installed" "$home"
  update=$(measure install "{\"release\": $(cat "$work/release-$version.json")}")
  report "update, $share % changed" "$update" \
    "$(needed "$work/release-$version.json.manifest" "$work/release-1.0.0.json.manifest")" \
    "$(stat -c %s "$work/release-$version.json.manifest")" "$whole_seconds"
done

# A repair of three damaged files of the installed 1.0.0: one removed, two changed in place.
rm -rf "$home" && cp -a "$work/installed" "$home"
mapfile -t damaged < <(python3 -c '
import json, sys
entries = [e for e in json.load(open(sys.argv[1]))["entries"] if e["kind"] == "file" and e["size"] > 1 << 20]
for e in entries[5::len(entries) // 3][:3]: print(e["path"])' "$work/release-1.0.0.json.manifest")
game="$home/Ashen Vigil/game"
rm -f "$game/${damaged[0]}"
for path in "${damaged[1]}" "${damaged[2]}"; do
  printf 'damaged' | dd of="$game/$path" bs=1 seek=1000 conv=notrunc status=none
done
repair=$(measure repair '{}')
report "repair, 3 files" "$repair" "$(needed "$work/release-1.0.0.json.manifest" - "${damaged[@]}")" 0 "$(python3 -c 'import json,sys; print(json.loads(sys.argv[1])["seconds"])' "$full")"
