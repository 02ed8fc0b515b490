#!/usr/bin/env bash
# Builds the fuzz targets (the "fuzz" preset: clang, libFuzzer,
# AddressSanitizer and UndefinedBehaviorSanitizer) and runs each of them for
# SECONDS (default 20) through its CTest test, side by side, one per core,
# starting from its seed corpus in fuzz/corpus/<target>. Fails when any target
# reports a crash, a leak, a hang, a sanitizer report or a failed check.
# Prints per target the executions per second and the total.
#   scripts/fuzz.sh [SECONDS] [TARGET...]
# New inputs go to build-fuzz/corpus/<target>, never to fuzz/corpus; a failing
# input is written to build-fuzz/artifacts/<target>/ and the runs' log to
# build-fuzz/logs/fuzz.log.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

seconds="${1:-20}"
shift || true
targets=("$@")

command -v clang++-16 >/dev/null 2>&1 || bash scripts/install-deps.sh

echo "== fuzz build (build-fuzz)"
cmake --preset fuzz -DLAUNCHER_FUZZ_SECONDS="$seconds" >/dev/null
nice -n 10 cmake --build --preset fuzz -j 2 >/dev/null

status=0
filter='^fuzz_'
if ((${#targets[@]})); then filter="^fuzz_($(IFS='|' && echo "${targets[*]}"))\$"; fi
mapfile -t known < <(ctest --preset fuzz -N -R "$filter" | sed -n 's/^ *Test *#[0-9]*: fuzz_//p')
for target in "${targets[@]}"; do
  printf '%s\n' "${known[@]}" | grep -qx "$target" || {
    echo "unknown fuzz target: $target" >&2
    status=1
  }
done
((${#known[@]})) || exit 1

echo "== fuzz ${known[*]} (${seconds} s each)"
log="build-fuzz/logs/fuzz.log"
mkdir -p "$(dirname "$log")"
ctest --preset fuzz -j "$(nproc)" -R "$filter" -V >"$log" 2>&1 || status=1

# One line per target from the runs' log, where CTest puts the test's number
# before each line of its output.
report=()
for target in "${known[@]}"; do
  number="$(sed -n "s/^ *Start *\([0-9]*\): fuzz_$target\$/\1/p" "$log" | head -n 1)"
  execs="$(sed -n "s/^$number: stat::number_of_executed_units: *//p" "$log" | tail -n 1)"
  rate="$(sed -n "s/^$number: stat::average_exec_per_sec: *//p" "$log" | tail -n 1)"
  outcome="$(grep -E "Test +#$number: fuzz_$target " "$log" | tail -n 1)"
  elapsed="$(sed -n 's/.* \([0-9]*\)\.[0-9]* sec$/\1/p' <<<"$outcome")"
  result=FAILED
  [[ "$outcome" == *" Passed "* ]] && result=ok
  if [[ "$result" != ok ]]; then
    grep -E "^$number: .*(ERROR: |runtime error|fuzz check failed|Test unit written)" "$log" | head -n 5 >&2 || true
  fi
  report+=("$(printf '%-15s %6s s %14s execs %9s exec/s  %s' "$target" "${elapsed:-?}" "${execs:-?}" "${rate:-?}" \
    "$result")")
done

echo "== fuzz summary"
printf '%s\n' "${report[@]}"
exit "$status"
