#!/usr/bin/env bash
# Still pictures of the launcher's page in three states, and their comparison,
# to check that a change in how the page is drawn keeps its look.
#
#   bench/startup/compare_look.sh shoot BUILD_DIR OUT_DIR
#       pictures of the page of BUILD_DIR's still_host (its compiled-in page):
#       ready.png (signed in, the latest build installed), signed-out.png (the
#       sign-in dialog) and offline.png (no backend), under a private Xvfb,
#       against the local deployment with the demo data set; each also as
#       NAME-screen.png, the whole X screen with the window as it shows it
#   bench/startup/compare_look.sh diff DIR_A DIR_B
#       for each picture: the number of pixels that differ at all, the number
#       that differ by more than 2 % of the channel range (ImageMagick's
#       compare -fuzz 2%), and the largest difference in one channel
#
# Each picture is taken once the start-up sequence has settled and the entry
# animations have ended, with the clock set to 12:00:00 and every endless
# animation paused at its start (bench/startup/still_host.cpp).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"

diff_dirs() {
  local a="$1" b="$2" status=0
  for shot in ready signed-out offline ready-screen signed-out-screen offline-screen; do
    if [[ ! -f "$a/$shot.png" || ! -f "$b/$shot.png" ]]; then
      echo "$shot: missing"; status=1; continue
    fi
    any=$(compare -metric AE "$a/$shot.png" "$b/$shot.png" null: 2>&1 || true)
    fuzzy=$(compare -metric AE -fuzz 2% "$a/$shot.png" "$b/$shot.png" null: 2>&1 || true)
    peak=$(compare -metric PAE "$a/$shot.png" "$b/$shot.png" null: 2>&1 || true)
    echo "$shot: $any pixels differ, $fuzzy by more than 2 %, largest channel difference $peak"
  done
  return "$status"
}

shoot() {
  local build out
  build="$(cd "$1" && pwd)"
  mkdir -p "$2"
  out="$(cd "$2" && pwd)"
  local host="$build/bench/startup/still_host" deployment="$build/deploy/ashen-vigil-deployment"
  local invoke="$build/src/app/ashen-vigil-invoke"
  for tool in "$host" "$deployment" "$invoke"; do
    [[ -x "$tool" ]] || { echo "missing $tool: build it first" >&2; exit 1; }
  done
  work="$(mktemp -d)"
  pids=()
  cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf -- "$work"
  }
  trap cleanup EXIT

  bash "$root/scripts/make-demo-data.sh" "$work/deployment" "$build" >/dev/null 2>&1
  # The launcher and the driver reach the backend through their compiled-in URLs.
  "$deployment" serve --data "$work/deployment" >"$work/deployment.log" 2>&1 &
  local deployment_pid=$!
  pids+=("$deployment_pid")
  for _ in $(seq 100); do grep -q '"api"' "$work/deployment.log" 2>/dev/null && break; sleep 0.1; done
  grep -q '"api"' "$work/deployment.log" || { echo "the deployment did not start (ports 3210/3211 taken?)" >&2; exit 1; }

  local fifo="$work/display"
  mkfifo "$fifo"
  Xvfb -displayfd 3 -screen 0 1600x900x24 -nolisten tcp 3>"$fifo" 2>/dev/null &
  pids+=($!)
  local display_number
  read -r -t 20 display_number <"$fifo"

  run_env() {  # HOME_DIR COMMAND...
    local home="$1"
    shift
    env -u APPDATA HOME="$home" XDG_CONFIG_HOME="$home" DISPLAY=":$display_number" "$@"
  }
  picture() {  # HOME_DIR NAME
    run_env "$1" "$host" "$out/$2" >"$work/host.log" 2>&1 ||
      { echo "still_host failed for $2:" >&2; cat "$work/host.log" >&2; exit 1; }
    echo "$out/$2"
  }

  mkdir -p "$work/signed-out" "$work/ready"
  picture "$work/signed-out" signed-out.png
  local release
  release=$(run_env "$work/ready" "$invoke" sign_in '{"pseudo":"vigie","password":"Cendres#2026","signUp":true}' latest |
    tail -n 1 | sed -e 's/^{"ok"://' -e 's/}$//')
  run_env "$work/ready" "$invoke" install "{\"release\":$release}" | tail -n 1 | grep -q '"ok"' ||
    { echo "the install failed" >&2; exit 1; }
  picture "$work/ready" ready.png
  kill "$deployment_pid"
  wait "$deployment_pid" 2>/dev/null || true
  picture "$work/ready" offline.png
}

case "${1:-}" in
  diff) diff_dirs "$2" "$3" ;;
  shoot) shoot "$2" "$3" ;;
  *) sed -n '2,23p' "$0" >&2; exit 2 ;;
esac
