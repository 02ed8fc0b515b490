#!/usr/bin/env bash
# The launcher's self-update end to end under Wine, in a Wine prefix of its
# own that it removes afterwards:
#  1. the local deployment (the Linux build's) starts on free ports; two
#     Windows cores are built that reach it and trust a fresh minisign key:
#     the project's version, and the next patch version;
#  2. the installers are built and signed as a release is: Authenticode with
#     a throw-away key made here (the programs, the uninstaller, the
#     installer), then minisign over the final bytes; the installer of the
#     current version is installed silently, and the installed driver reports
#     the current version;
#  3. a release whose signature is forged (the trusted key's signature of
#     other bytes) is published: `updater:check` offers it, `updater:install`
#     refuses it, nothing is started and the installed version is untouched;
#  4. the next version's installer, signed with the key, is published:
#     `updater:check` then `updater:install` in the installed driver download
#     it, verify it and start it with the passive-update parameters; the
#     installer replaces the programs and starts the launcher again with the
#     driver's arguments, and the installed driver reports the next version.
#
#   scripts/check-windows-self-update.sh WINDOWS_DEPS PLACEHOLDER_EXE DEPLOYMENT
#
# WINDOWS_DEPS    the prefix printed by scripts/build-windows-deps.sh
# PLACEHOLDER_EXE the placeholder launcher (installer/), which records how it
#                 was started: it stands for the window, which needs WebView2
# DEPLOYMENT      the Linux build's deploy/ashen-vigil-deployment
#
# The two cores are built in build-windows-update-current and
# build-windows-update-next beside build-windows (the same depth, so ccache
# hits the Windows build's objects: only the file holding the address, key
# and version is compiled again).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
if (($# != 3)); then
  echo "usage: scripts/check-windows-self-update.sh WINDOWS_DEPS PLACEHOLDER_EXE DEPLOYMENT" >&2
  exit 2
fi
deps="$1"
placeholder="$(realpath "$2")"
deployment="$(realpath "$3")"
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$root}" CCACHE_NOHASHDIR=1
jobs="$(nproc)"

project_line="$(grep -m1 '^project(ashen_vigil VERSION ' "$root/CMakeLists.txt")"
[[ "$project_line" =~ VERSION\ ([0-9]+)\.([0-9]+)\.([0-9]+) ]] || {
  echo "no version in CMakeLists.txt" >&2
  exit 1
}
current="${BASH_REMATCH[1]}.${BASH_REMATCH[2]}.${BASH_REMATCH[3]}"
next="${BASH_REMATCH[1]}.${BASH_REMATCH[2]}.$((BASH_REMATCH[3] + 1))"
forged="$next-rc.1"  # newer than the current version, older than the next

tmp="$(mktemp -d "${TMPDIR:-/tmp}/av-self-update-check.XXXXXX")"
export AV_WINEPREFIX="$tmp/wine"
wine_run="$root/scripts/wine-run.sh"
deployment_pid=""
cleanup() {
  if [[ -n "$deployment_pid" ]]; then
    kill "$deployment_pid" 2>/dev/null || true
    wait "$deployment_pid" 2>/dev/null || true
  fi
  if [[ -d "$AV_WINEPREFIX" ]]; then "$wine_run" --stop; fi
  rm -rf -- "$tmp"
}
trap cleanup EXIT

# check, wait_for, equals, reg_value
source "$root/scripts/wine-checks.sh"
contains() { [[ "$1" == *"$2"* ]] || { echo "\"$1\" does not contain \"$2\"" >&2; return 1; }; }

echo "== local deployment"
"$deployment" serve --data "$tmp/data" --api-port 0 --site-port 0 >"$tmp/ready" 2>"$tmp/deployment.err" &
deployment_pid=$!
wait_for 30 grep -q '"site"' "$tmp/ready" || {
  echo "the local deployment did not start: $(cat "$tmp/deployment.err")" >&2
  exit 1
}
ready="$(head -n 1 "$tmp/ready")"
api_url="$(python3 -c 'import json, sys; print(json.loads(sys.argv[1])["api"])' "$ready")"
site_url="$(python3 -c 'import json, sys; print(json.loads(sys.argv[1])["site"])' "$ready")"
echo "api $api_url, site $site_url"

echo "== Windows cores $current and $next, trusting a fresh key"
minisign -G -W -p "$tmp/update.pub" -s "$tmp/update.key" </dev/null >/dev/null
public_key="$(base64 -w0 "$tmp/update.pub")"
build_core() {  # build_core DIR VERSION_OVERRIDE
  local launcher=()
  if command -v ccache >/dev/null 2>&1; then
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  fi
  cmake -S "$root" -B "$1" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
    -DLAUNCHER_WINDOWS_DEPS="$deps" -DCMAKE_BUILD_TYPE=Release -DLAUNCHER_WERROR=ON "${launcher[@]}" \
    -DLAUNCHER_DEPLOYMENT_URL="$api_url" -DLAUNCHER_SITE_URL="$site_url" -DLAUNCHER_UPDATE_PUBKEY="$public_key" \
    -DLAUNCHER_VERSION_OVERRIDE="$2" >/dev/null
  cmake --build "$1" -j "$jobs" --target ashen-vigil-invoke >/dev/null
}
build_core "$root/build-windows-update-current" ""
build_core "$root/build-windows-update-next" "$next"

echo "== installers"
for version in current next; do
  mkdir -p "$tmp/$version"
  cp "$placeholder" "$tmp/$version/ashen-vigil-launcher.exe"
  cp "$root/build-windows-update-$version/src/app/ashen-vigil-invoke.exe" "$tmp/$version/"
done
make_signing_key "$tmp/key"
bash "$root/scripts/build-installer.sh" --with-driver "$tmp/current" "$current" "$tmp/setup-$current.exe" >/dev/null
bash "$root/scripts/build-installer.sh" --with-driver "$tmp/next" "$next" "$tmp/setup-$next.exe" >/dev/null
for version in "$current" "$next"; do
  check "the installer of $version is signed (Authenticode)" signed_by "$tmp/key/root.pem" "$tmp/setup-$version.exe"
done

# The prefix is made by the first program it runs.
"$wine_run" cmd /c exit 0
user_dir="$(find "$AV_WINEPREFIX/drive_c/users" -mindepth 1 -maxdepth 1 -type d ! -name Public -print -quit)"
install_dir_windows="C:\\users\\$(basename "$user_dir")\\AppData\\Local\\Programs\\Ashen Vigil Launcher"
invoke="$install_dir_windows\\ashen-vigil-invoke.exe"
temp_dir="$(WINEDEBUG=-all WINEPREFIX="$AV_WINEPREFIX" winepath -u "$("$wine_run" cmd /c echo %TEMP% | tr -d '\r')")"
[[ -d "$temp_dir" ]] || { echo "no temporary folder in the Wine prefix: $temp_dir" >&2; exit 1; }
# The installed driver's answer to one command, as its last line.
installed() { "$wine_run" "$invoke" "$@" 2>&1 | tr -d '\r' | tail -n 1; }

echo "== the current version, installed"
check "the installer ends with status 0" "$wine_run" "$tmp/setup-$current.exe" /S
check "the installed driver reports $current" equals "$(installed app:version)" "{\"ok\": \"$current\"}"

echo "== a forged release"
minisign -S -s "$tmp/update.key" -m "$tmp/setup-$current.exe" -x "$tmp/forged.minisig" \
  -t "ashen-vigil-launcher $forged" >/dev/null
"$deployment" publish-launcher --data "$tmp/data" --version "$forged" --signature "$tmp/forged.minisig" \
  "$tmp/setup-$next.exe" >/dev/null
AV_PLACEHOLDER_RECORD="Z:$tmp/forged-restart.txt" "$wine_run" "$invoke" updater:check updater:install \
  >"$tmp/forged.out" 2>&1 && status=0 || status=$?
tr -d '\r' <"$tmp/forged.out" >"$tmp/forged.txt"
check "the check offers $forged" grep -q "\"version\": *\"$forged\"" "$tmp/forged.txt"
check "the install is refused (status 1)" equals "$status" 1
check "the refusal names the signature" eval 'tail -n 1 "$tmp/forged.txt" | grep -qi "signature"'
sleep 3  # what a started installer would have done by now
check "no installer ran: the uninstall key names $current" equals "$(reg_value DisplayVersion)" "$current"
check "no launcher was started" test ! -e "$tmp/forged-restart.txt"
check "the installed driver still reports $current" equals "$(installed app:version)" "{\"ok\": \"$current\"}"
check "no downloaded installer is left in the temporary folder" \
  eval '! find "$temp_dir" -name "ashen-vigil-update-*" | grep -q .'

echo "== the next version, signed"
bash "$root/scripts/sign-and-publish-launcher.sh" --data "$tmp/data" --version "$next" --notes "Mise à jour" \
  --secret-key "$tmp/update.key" --deployment "$deployment" "$tmp/setup-$next.exe" >/dev/null
AV_PLACEHOLDER_RECORD="Z:$tmp/restarted.txt" "$wine_run" "$invoke" updater:check updater:install \
  >"$tmp/update.out" 2>&1 && status=0 || status=$?
tr -d '\r' <"$tmp/update.out" >"$tmp/update.txt"
check "the check offers $next" grep -q "\"version\": *\"$next\"" "$tmp/update.txt"
check "the download was reported" eval \
  'grep -q "\"event\": \"Started\"" "$tmp/update.txt" && grep -q "\"event\": \"Finished\"" "$tmp/update.txt"'
check "the minisign signature covers the Authenticode-signed installer" \
  minisign -Vq -p "$tmp/update.pub" -m "$tmp/setup-$next.exe" -x "$tmp/setup-$next.exe.minisig"
check "the install resolved and the driver ended (status 0)" equals "$status" 0
check "the installer started the launcher again" wait_for 90 test -s "$tmp/restarted.txt"
check "the launcher got the driver's arguments" eval \
  'grep -qx "arg=updater:check" "$tmp/restarted.txt" && grep -qx "arg=updater:install" "$tmp/restarted.txt"'
check "the uninstall key names $next" equals "$(reg_value DisplayVersion)" "$next"
check "the installed driver reports $next" equals "$(installed app:version)" "{\"ok\": \"$next\"}"
check "the installed driver is signed (Authenticode)" \
  signed_by "$tmp/key/root.pem" "$user_dir/AppData/Local/Programs/Ashen Vigil Launcher/ashen-vigil-invoke.exe"
check "the installed driver finds nothing newer" eval \
  '[[ "$(installed updater:check)" == "{\"ok\": null}" ]]'

if ((failures)); then
  echo "--- driver output, forged release"
  cat "$tmp/forged.txt"
  echo "--- driver output, signed release"
  cat "$tmp/update.txt"
  echo "self-update: $failures checks FAILED"
  exit 1
fi
echo "self-update: all checks passed"
