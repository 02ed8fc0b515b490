#!/usr/bin/env bash
# Checks the C++ layout, tests the production backend, then builds and tests
# each preset of CMakePresets.json in turn (configure, build, ctest): the
# normal build (warnings are errors) with the window, page and integration
# tests; the core and its tests with AddressSanitizer and
# UndefinedBehaviorSanitizer, then with ThreadSanitizer; 64-bit Windows
# (MinGW-w64) under Wine, with the libraries, installer and self-update
# checks; the fuzz targets, 20 s each. `ctest --preset NAME` runs one pass's
# tests again.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

# Each stage says how long the one before it took; the end sums them up.
started=$SECONDS
stage_name=""
stage_start=$SECONDS
stages=()
stage() {
  local now=$SECONDS
  if [[ -n "$stage_name" ]]; then
    stages+=("$(printf '%6ds  %s' "$((now - stage_start))" "$stage_name")")
    echo "   ($stage_name: $((now - stage_start)) s)"
  fi
  stage_name="$1"
  stage_start=$now
  [[ -n "$1" ]] && echo "== $1   [$((now - started)) s]"
  return 0
}

stage "install dependencies"
bash scripts/install-deps.sh

# The Windows libraries take minutes to build on a fresh machine, much of it on
# one core or none (downloads, configure scripts): they are built at a lower
# priority beside the stages below, whose tests leave cores idle too, and
# waited for before the Windows pass. A set already cached is found at once.
deps_out="$(mktemp)" deps_err="$(mktemp)"
nice -n 10 bash scripts/build-windows-deps.sh >"$deps_out" 2>"$deps_err" &
deps_pid=$!
trap 'kill "$deps_pid" 2>/dev/null || true; rm -f "$deps_out" "$deps_err"' EXIT

status=0
stage "format"
git ls-files -z '*.cpp' '*.hpp' ':!:backend/' | xargs -0 clang-format --dry-run --Werror || status=1

stage "production backend (backend/)"
bash scripts/test-backend.sh || status=1

jobs="$(nproc)"
# Compiled objects are kept between runs (and clean clones) by ccache: paths
# below the clone are hashed as relative ones, so another clone hits too.
launcher=()
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

# One preset: configure and build (a build that fails ends the run), then its
# tests.
pass() {  # pass PRESET WHAT
  stage "build: $2 (preset $1)"
  cmake --preset "$1" "${launcher[@]}" >/dev/null
  cmake --build --preset "$1" -j "$jobs"
  stage "tests: $2 (preset $1)"
  ctest --preset "$1" -j "$jobs" || status=1
}

pass default "normal"
pass asan "AddressSanitizer and UndefinedBehaviorSanitizer"
pass tsan "ThreadSanitizer"

stage "Windows libraries (cached outside the clone; built beside the stages above)"
deps_status=0
wait "$deps_pid" || deps_status=$?
cat "$deps_err" >&2
if ((deps_status != 0)); then
  echo "the Windows libraries could not be built (status $deps_status)" >&2
  exit 1
fi
AV_WINDOWS_DEPS="$(tail -n 1 "$deps_out")"
export AV_WINDOWS_DEPS
# The Windows tests under Wine talk to the default preset's local deployment.
pass windows "64-bit Windows under Wine"
bash scripts/wine-run.sh --stop

pass fuzz "fuzz targets, 20 s each"

stage ""
echo "== elapsed per stage (total $((SECONDS - started)) s)"
printf '%s\n' "${stages[@]}"
exit "$status"
