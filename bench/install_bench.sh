#!/usr/bin/env bash
# Install benchmark: a package of about 1 GiB (half random, half compressible,
# a few hundred files in nested folders, deflated) served by the local
# deployment over loopback, installed with `ashen-vigil-invoke install`, and
# the same download-verify-extract done by the shell pipeline a studio would
# script:
#   curl -s URL | tee download.zip | openssl dgst -sha256; bsdtar -xf download.zip -C out
#
# usage: bench/install_bench.sh [BUILD_DIR] [WORK_DIR]
#   BUILD_DIR  a build folder with ashen-vigil-invoke and ashen-vigil-deployment
#              built with the default deployment URLs (default: build)
#   WORK_DIR   where the package is generated and kept between runs
#              (default: /tmp/av-install-bench)
#
# The driver reaches the deployment through its compiled-in URL, so the
# deployment is started on its default ports 3210 and 3211, which must be free.
# Reports both wall times, their ratio, the driver's peak memory and the number
# of "download" events; then a download killed half way and resumed, with the
# bytes sent over both attempts against the package's size.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
work="${2:-/tmp/av-install-bench}"
invoke="$build/src/app/ashen-vigil-invoke"
deployment="$build/deploy/ashen-vigil-deployment"
runs="${RUNS:-2}"

for tool in "$invoke" "$deployment"; do
  [[ -x "$tool" ]] || { echo "missing $tool: build it first" >&2; exit 1; }
done
for tool in curl openssl bsdtar zip python3 /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 1; }
done

mkdir -p "$work"
package="$work/package.zip"

# The package: 160 random files and 160 compressible ones (hexadecimal text,
# about half its size once deflated), spread over nested folders.
if [[ ! -f "$package" ]]; then
  echo "generating the package in $work (once)..." >&2
  rm -rf "$work/content"
  mkdir -p "$work/content/bin"
  python3 - "$work/content" <<'PY'
import binascii, os, sys
root = sys.argv[1]
random_total = 720 * 2**20
text_total = 720 * 2**20
count = 160
for i in range(count):
    folder = os.path.join(root, f"data{i % 4}", f"pack{i % 7}", f"level{i % 3}")
    os.makedirs(folder, exist_ok=True)
    # sizes vary around the mean so that entries are uneven, as in a real game
    size = (random_total // count) * (50 + (i * 37) % 100) // 100
    with open(os.path.join(folder, f"random{i}.bin"), "wb") as f:
        f.write(os.urandom(size))
    size = (text_total // count) * (50 + (i * 53) % 100) // 100
    with open(os.path.join(folder, f"text{i}.txt"), "wb") as f:
        left = size
        while left > 0:
            piece = binascii.hexlify(os.urandom(min(left, 1 << 20) // 2 + 1))[:min(left, 1 << 20)]
            f.write(piece)
            left -= len(piece)
PY
  printf '#!/bin/sh\necho "Ashen Vigil $*"\n' > "$work/content/bin/ashen-vigil.exe"
  chmod 0755 "$work/content/bin/ashen-vigil.exe"
  (cd "$work/content" && zip -q -r "$package.part" .)
  mv "$package.part" "$package"
  rm -rf "$work/content"
fi
package_bytes=$(stat -c %s "$package")

# The deployment, on the ports the driver knows.
data="$work/deployment"
rm -rf "$data"
mkdir -p "$data"
"$deployment" publish-game --data "$data" --version 1.0.0 "$package" >/dev/null
"$deployment" serve --data "$data" >"$work/deployment.out" 2>"$work/deployment.err" &
deployment_pid=$!
home="$work/home"
cleanup() {
  kill "$deployment_pid" 2>/dev/null || true
  wait "$deployment_pid" 2>/dev/null || true
  rm -rf "$home" "$work/shell"
}
trap cleanup EXIT
for _ in $(seq 100); do
  grep -q '"api"' "$work/deployment.out" 2>/dev/null && break
  sleep 0.1
done
grep -q '"api"' "$work/deployment.out" || { echo "the deployment did not start" >&2; cat "$work/deployment.err" >&2; exit 1; }

run_env=(env -u APPDATA XDG_CONFIG_HOME="$home" HOME="$home")
release=$("${run_env[@]}" "$invoke" latest | python3 -c 'import json,sys; print(json.dumps(json.loads(sys.stdin.readline())["ok"]))')
url=$(python3 -c 'import json,sys; print(json.loads(sys.argv[1])["url"])' "$release")
sha=$(python3 -c 'import json,sys; print(json.loads(sys.argv[1])["sha256"])' "$release")

now() { date +%s.%N; }
best_driver=""
best_shell=""
for run in $(seq "$runs"); do
  # The shell pipeline.
  rm -rf "$work/shell"
  mkdir -p "$work/shell/out"
  start=$(now)
  digest=$(cd "$work/shell" && curl -s "$url" | tee download.zip | openssl dgst -sha256 | awk '{print $NF}')
  (cd "$work/shell" && bsdtar -xf download.zip -C out)
  shell_time=$(python3 -c "print(f'{$(now) - $start:.2f}')")
  [[ "$digest" == "$sha" ]] || { echo "the shell pipeline got a different digest" >&2; exit 1; }
  rm -rf "$work/shell"

  # The launcher's driver.
  rm -rf "$home"
  mkdir -p "$home"
  start=$(now)
  "${run_env[@]}" /usr/bin/time -v -o "$work/time.txt" "$invoke" install "{\"release\": $release}" >"$work/driver.out"
  driver_time=$(python3 -c "print(f'{$(now) - $start:.2f}')")
  tail -n 1 "$work/driver.out" | grep -q '"ok"' || { echo "the install failed:" >&2; tail -n 1 "$work/driver.out" >&2; exit 1; }
  peak_kib=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time.txt")
  events=$(grep -c '"stage":"download"' "$work/driver.out" || true)
  echo "run $run: shell ${shell_time} s, driver ${driver_time} s, driver peak $((peak_kib / 1024)) MiB, ${events} download events"
  if [[ -z "$best_driver" ]] || python3 -c "import sys; sys.exit(0 if $driver_time < $best_driver else 1)"; then
    best_driver=$driver_time
    best_peak=$peak_kib
    best_events=$events
  fi
  if [[ -z "$best_shell" ]] || python3 -c "import sys; sys.exit(0 if $shell_time < $best_shell else 1)"; then
    best_shell=$shell_time
  fi
done

# Cut and resume: the driver is killed (SIGKILL) once half the package is on
# disk, as a closed launcher or a lost connection would end it, then run
# again. Both attempts fetch the package through a counting relay on the
# loopback (the release's address pointed at it, as a signed address may change
# between attempts): the bytes it passed from the deployment to the driver,
# over both attempts, divided by the package's size, are the cost of the cut.
# Bytes the relay passed that the killed driver never read count too.
relay_port=3311
python3 "$root/bench/install/counting_relay.py" "$relay_port" 3211 "$work/relayed" &
relay_pid=$!
trap 'kill "$relay_pid" 2>/dev/null || true; cleanup' EXIT
for _ in $(seq 100); do [[ -f "$work/relayed" ]] && break; sleep 0.1; done
relayed_release=$(python3 -c 'import json,sys; r=json.loads(sys.argv[1]); r["url"]=r["url"].replace(":3211/", ":'"$relay_port"'/"); print(json.dumps(r))' "$release")
rm -rf "$home"
mkdir -p "$home"
"${run_env[@]}" "$invoke" install "{\"release\": $relayed_release}" >"$work/driver-cut.out" &
cut_pid=$!
partial="$home/Ashen Vigil/download.zip"
while kill -0 "$cut_pid" 2>/dev/null; do
  size=$(stat -c %s "$partial" 2>/dev/null || echo 0)
  ((size >= package_bytes / 2)) && break
  sleep 0.02
done
kill -KILL "$cut_pid" 2>/dev/null || true
wait "$cut_pid" 2>/dev/null || true
kept=$(stat -c %s "$partial")
start=$(now)
"${run_env[@]}" "$invoke" install "{\"release\": $relayed_release}" >"$work/driver-resume.out"
resume_time=$(python3 -c "print(f'{$(now) - $start:.2f}')")
tail -n 1 "$work/driver-resume.out" | grep -q '"ok"' || { echo "the resumed install failed:" >&2; tail -n 1 "$work/driver-resume.out" >&2; exit 1; }
sleep 0.5
sent=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["bytes"])' "$work/relayed")

gib=$(python3 -c "print(f'{$package_bytes / 2**30:.3f}')")
echo "package: $package_bytes bytes ($gib GiB)"
echo "shell pipeline (best of $runs): ${best_shell} s"
echo "ashen-vigil-invoke install (best of $runs): ${best_driver} s"
echo "ratio: $(python3 -c "print(f'{$best_driver / $best_shell:.2f}')") (aim: at most 0.60)"
echo "driver peak memory: $((best_peak / 1024)) MiB (aim: under 32 MiB)"
echo "download events: $best_events, $(python3 -c "print(f'{$best_events / ($package_bytes / 2**30):.0f}')") per GiB (aim: at most 4097 per GiB)"
echo "cut and resume: killed with $kept bytes on disk ($(python3 -c "print(f'{100 * $kept / $package_bytes:.0f}')") %), resumed install ${resume_time} s"
echo "cut and resume: $sent bytes of HTTP responses over both attempts, $(python3 -c "print(f'{$sent / $package_bytes:.4f}')") x the package (aim: at most 1.01)"
