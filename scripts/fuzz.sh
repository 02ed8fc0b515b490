#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each of them for SECONDS (default 20),
# one after the other, starting from its seed corpus in fuzz/corpus/<target>.
# Fails when any target reports a crash, a leak, a hang, a sanitizer report or
# a failed check. Prints per target the executions per second and the total.
#   scripts/fuzz.sh [SECONDS] [TARGET...]
# New inputs go to the build folder's corpus (AV_FUZZ_BUILD_DIR, default
# build-fuzz), never to fuzz/corpus; a failing input is written to
# <build>/artifacts/<target>/ and its log to <build>/logs/<target>.log.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

seconds="${1:-20}"
shift || true
build="${AV_FUZZ_BUILD_DIR:-build-fuzz}"
all_targets=(session installed envelope manifest minisign entry_name extract page_lookup deploy_request bounded_json)
targets=("$@")
((${#targets[@]})) || targets=("${all_targets[@]}")

command -v clang++-16 >/dev/null 2>&1 || bash scripts/install-deps.sh

echo "== fuzz build ($build)"
CC=clang-16 CXX=clang++-16 cmake -S fuzz -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
nice -n 10 cmake --build "$build" -j 2 >/dev/null

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:allocator_may_return_null=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

# One target: its libFuzzer run, then its report line on standard output.
fuzz_one() {
  local target="$1"
  local program="$build/fuzz_$target" seeds="fuzz/corpus/$target" corpus="$build/corpus/$target"
  local artifacts="$build/artifacts/$target" log="$build/logs/$target.log"
  mkdir -p "$corpus" "$artifacts" "$(dirname "$log")"
  local started=$SECONDS result=ok
  # -timeout: one input running 10 s is a hang. New inputs go to the first
  # folder; the seeds are read only.
  if ! nice -n 10 "$program" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$artifacts/" "$corpus" "$seeds" >"$log" 2>&1; then
    result=FAILED
    grep -E "ERROR: |runtime error|fuzz check failed|Test unit written" "$log" | head -5 >&2 || true
  fi
  local elapsed=$((SECONDS - started)) execs rate
  execs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)"
  rate="$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)"
  printf '%-15s %6s s %14s execs %9s exec/s  %s\n' "$target" "$elapsed" "${execs:-?}" "${rate:-?}" "$result"
}

# The targets run side by side, one per core: each is one process on one core
# for its whole time, so side by side each still gets its seconds.
status=0
report=()
lines="$build/logs/lines"
rm -rf "$lines" && mkdir -p "$lines"
known=()
for target in "${targets[@]}"; do
  if [ ! -x "$build/fuzz_$target" ] || [ ! -d "fuzz/corpus/$target" ]; then
    echo "unknown fuzz target: $target" >&2
    status=1
    continue
  fi
  known+=("$target")
  echo "== fuzz $target (${seconds} s)"
  fuzz_one "$target" >"$lines/$target" &
  while (($(jobs -rp | wc -l) >= $(nproc))); do wait -n || true; done
done
wait || true
for target in "${known[@]}"; do
  line="$(cat "$lines/$target")"
  echo "$line"
  [[ "$line" == *" ok" ]] || status=1
  report+=("$line")
done

echo "== fuzz summary"
printf '%s\n' "${report[@]}"
exit "$status"
