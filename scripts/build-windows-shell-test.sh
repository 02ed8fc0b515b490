#!/usr/bin/env bash
# Builds tests/windows/wv2_shell_test.cpp as a Windows program with the
# MinGW-w64 cross compiler: the WebView2 window shell, the page files and the
# core's bridge, without the core's commands (whose libraries have no Windows
# build here yet).
#
#   build-windows-shell-test.sh BUILD_DIR OUTPUT.exe
#
# BUILD_DIR is the Linux build folder: its src/shell holds the generated page
# files and bridge script sources (made when the launcher is built), its
# generated folder the version header.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(cd "$1" && pwd)"
output="$2"
cxx="${MINGW_CXX:-$(command -v x86_64-w64-mingw32-g++-posix || echo x86_64-w64-mingw32-g++)}"

sources=(
  "$root/src/lib/bridge.cpp"
  "$root/src/lib/json.cpp"
  "$root/src/lib/config.cpp"
  "$root/src/lib/data_dir.cpp"
  "$root/src/lib/os_error.cpp"
  "$root/src/lib/runtime.cpp"
  "$root/src/platform/command_line.cpp"
  "$root/src/platform/files_win32.cpp"
  "$root/src/platform/process_win32.cpp"
  "$root/src/shell/page_lookup.cpp"
  "$root/src/shell/wv2_runtime.cpp"
  "$root/src/shell/wv2_shell.cpp"
  "$build/src/shell/page_files_data.cpp"
  "$build/src/shell/bridge_script.cpp"
  "$root/tests/windows/wv2_shell_test.cpp"
)
for source in "${sources[@]}"; do
  [[ -f "$source" ]] || { echo "missing $source (build the launcher first)" >&2; exit 1; }
done

work="$(mktemp -d "${TMPDIR:-/tmp}/av-wv2-shell-test.XXXXXX")"
trap 'rm -rf -- "$work"' EXIT
# nlohmann/json is header-only; its folder alone is offered (never the whole
# of /usr/include, whose C library headers would clash with MinGW's).
mkdir -p "$work/include"
ln -s /usr/include/nlohmann "$work/include/nlohmann"

objects=()
for source in "${sources[@]}"; do
  object="$work/$(basename "$source").o"
  "$cxx" -std=c++23 -O1 -Wall -Wextra -Werror -I"$root/src" -I"$build/generated" -isystem "$work/include" \
    -DAV_DEPLOYMENT_URL='"http://127.0.0.1:3210"' -DAV_SITE_URL='"http://127.0.0.1:3211"' \
    -DAV_UPDATE_PUBKEY='""' -DAV_DEV_SERVER=0 -c "$source" -o "$object"
  objects+=("$object")
done
"$cxx" -static -o "$output" "${objects[@]}" -lole32 -lshlwapi -lshcore -luser32 -lgdi32 -ladvapi32 -lshell32
