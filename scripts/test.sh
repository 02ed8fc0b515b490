#!/usr/bin/env bash
# Checks the C++ layout, tests the production backend, then builds everything
# and runs every test: first the normal build (warnings are errors) with the
# window, page and integration tests, then the core and its tests again with
# AddressSanitizer and UndefinedBehaviorSanitizer, once more with
# ThreadSanitizer, and once for 64-bit Windows (MinGW-w64) under Wine.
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

status=0
stage "format"
git ls-files -z '*.cpp' '*.hpp' ':!:backend/' | xargs -0 clang-format --dry-run --Werror || status=1

stage "production backend (backend/)"
bash scripts/test-backend.sh || status=1

jobs="$(nproc)"
build="${AV_BUILD_DIR:-build}"
windows_build="${AV_WINDOWS_BUILD_DIR:-build-windows}"
# Compiled objects are kept between runs (and clean clones) by ccache: paths
# below the clone are hashed as relative ones, so another clone hits too.
launcher=()
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
asan_build="${AV_ASAN_BUILD_DIR:-build-asan}"
tsan_build="${AV_TSAN_BUILD_DIR:-build-tsan}"

stage "build ($build)"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLAUNCHER_WERROR=ON "${launcher[@]}" >/dev/null
cmake --build "$build" -j "$jobs"

stage "sanitizer build ($asan_build)"
cmake -S . -B "$asan_build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DLAUNCHER_WERROR=ON -DLAUNCHER_SANITIZE=ON \
  -DLAUNCHER_BUILD_SHELL=OFF "${launcher[@]}" >/dev/null
cmake --build "$asan_build" -j "$jobs"

stage "thread sanitizer build ($tsan_build)"
cmake -S . -B "$tsan_build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DLAUNCHER_WERROR=ON -DLAUNCHER_THREAD_SANITIZER=ON \
  -DLAUNCHER_BUILD_SHELL=OFF "${launcher[@]}" >/dev/null
cmake --build "$tsan_build" -j "$jobs"

stage "Windows libraries (cached outside the clone)"
windows_deps="$(bash scripts/build-windows-deps.sh | tail -n 1)"

stage "Windows libraries check under Wine"
bash scripts/check-windows-deps.sh "$windows_deps" || status=1

stage "Windows build ($windows_build)"
# The Windows tests under Wine talk to the Linux build's local deployment.
cmake -S . -B "$windows_build" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DLAUNCHER_WINDOWS_DEPS="$windows_deps" -DCMAKE_BUILD_TYPE=Release -DLAUNCHER_WERROR=ON "${launcher[@]}" \
  -DLAUNCHER_HOST_DEPLOYMENT="$root/$build/deploy/ashen-vigil-deployment" >/dev/null
cmake --build "$windows_build" -j "$jobs"

stage "tests ($build)"
ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 900 || status=1

stage "tests with AddressSanitizer and UndefinedBehaviorSanitizer ($asan_build)"
ASAN_OPTIONS="detect_leaks=1:abort_on_error=0" UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
  ctest --test-dir "$asan_build" --output-on-failure -j "$jobs" -LE 'page|window|convex-backend' --timeout 900 || status=1

stage "tests with ThreadSanitizer ($tsan_build)"
TSAN_OPTIONS="suppressions=$root/tests/tsan.supp:halt_on_error=0:second_deadlock_stack=1" \
  ctest --test-dir "$tsan_build" --output-on-failure -j "$jobs" -LE 'page|window|convex-backend' --timeout 900 || status=1

stage "Windows tests under Wine ($windows_build)"
# Now and then Wine never returns from starting a Linux program (the test
# program waits on a pipe of Wine's own and no child appears): a test that
# hangs so is ended after 3 minutes (the slowest takes seconds) and run again,
# up to three times in all. A test that fails is not run again.
ctest --test-dir "$windows_build" --output-on-failure -j "$jobs" --timeout 180 --repeat after-timeout:3 || status=1

# The installer's mechanics (install, passive update with restart while the
# launcher runs, uninstall) are checked with the placeholder launcher, which
# records how it was started; the shipped installer carries the real window.
stage "Windows installer under Wine"
check_installer() {
  local placeholder_build="$windows_build-placeholder"
  cmake -S installer -B "$placeholder_build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
    -DLAUNCHER_WINDOWS_DEPS="$windows_deps" "${launcher[@]}" >/dev/null &&
    cmake --build "$placeholder_build" -j "$jobs" &&
    mkdir -p "$placeholder_build/programs" &&
    cp "$placeholder_build/ashen-vigil-launcher.exe" "$placeholder_build/av-window-probe.exe" \
      "$windows_build/src/app/ashen-vigil-invoke.exe" \
      "$placeholder_build/programs/" &&
    bash scripts/check-installer.sh "$placeholder_build/programs"
}
check_installer || status=1

# The self-update end to end: a Windows core of this version installed by its
# installer finds, verifies and installs the next version's installer from
# the local deployment, and refuses a forged one.
stage "Windows self-update under Wine"
bash scripts/check-windows-self-update.sh "$windows_deps" "$windows_build-placeholder/ashen-vigil-launcher.exe" \
  "$build/deploy/ashen-vigil-deployment" || status=1
bash scripts/wine-run.sh --stop

stage "fuzzing, 20 s per target"
bash scripts/fuzz.sh 20 || status=1

stage ""
echo "== elapsed per stage (total $((SECONDS - started)) s)"
printf '%s\n' "${stages[@]}"
exit "$status"
