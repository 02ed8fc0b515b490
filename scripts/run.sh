#!/usr/bin/env bash
# The main job: builds what is missing, starts the local deployment with the
# demo data set on 127.0.0.1:3210 (API) and :3211 (routes), and opens the
# launcher against it. On a machine without a display the launcher runs under
# Xvfb and a screenshot of its window is saved; its path is printed.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

bash scripts/install-deps.sh

build="${AV_BUILD_DIR:-build}"
# A development key pair for launcher updates, kept on this machine only; the
# launcher built here trusts its public half.
pubkey="$(bash scripts/make-dev-update-key.sh)"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLAUNCHER_UPDATE_PUBKEY="$pubkey" >/dev/null
cmake --build "$build" -j "$(nproc)" --target ashen-vigil-launcher ashen-vigil-deployment ashen-vigil-demo-game ashen-vigil-invoke

demo="$root/$build/demo-deployment"
if [ ! -f "$demo/.demo-ready" ]; then
  bash scripts/make-demo-data.sh "$demo" "$build" >/dev/null
  touch "$demo/.demo-ready"
fi

pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup EXIT

# Packages are sent at 2 MiB/s, so the progress bar of an install can be seen moving.
"$build/deploy/ashen-vigil-deployment" serve --data "$demo" --api-port 3210 --site-port 3211 --file-rate 2048 \
  > "$root/$build/deployment.log" 2>&1 &
pids+=($!)
for _ in $(seq 1 100); do
  grep -q '"api"' "$root/$build/deployment.log" 2>/dev/null && break
  if ! kill -0 "${pids[0]}" 2>/dev/null; then
    echo "The local deployment did not start (is something else on ports 3210/3211?):" >&2
    cat "$root/$build/deployment.log" >&2
    exit 1
  fi
  sleep 0.1
done
echo "Local deployment: API http://127.0.0.1:3210, routes http://127.0.0.1:3211 (data in $demo)"

launcher="$root/$build/src/shell/ashen-vigil-launcher"
if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
  "$launcher"
  exit $?
fi

# No display: run under a private Xvfb server and take a screenshot.
# Xvfb tells its display number through a pipe; its own PID is the one kept.
fifo="$(mktemp -u)"
mkfifo "$fifo"
Xvfb -displayfd 3 -screen 0 1600x900x24 -nolisten tcp 3>"$fifo" 2>/dev/null &
pids+=($!)
read -r -t 20 display_number < "$fifo"
rm -f "$fifo"
export DISPLAY=":$display_number"
"$launcher" &
pids+=($!)
sleep "${AV_SCREENSHOT_DELAY:-12}"
shots="$root/$build/screenshots"
mkdir -p "$shots"
shot="$shots/launcher-$(date +%Y%m%d-%H%M%S).png"
import -window root "$shot"
echo "No display here: the launcher ran under Xvfb; screenshot saved to $shot"
