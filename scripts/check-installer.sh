#!/usr/bin/env bash
# Checks the Windows installer under Wine, in a Wine prefix of its own that
# it removes afterwards:
#  1. a silent install (/S) puts both programs and the uninstaller in
#     %LOCALAPPDATA%\Programs\Ashen Vigil Launcher, the Start-menu entry and
#     the uninstall key of the current user;
#  2. with that launcher running, a passive update with restart
#     (/P /UPDATE /R /ARGS ...) ends it, replaces the files, records the new
#     version and starts the new launcher in its folder with exactly the
#     arguments after /ARGS;
#  3. a silent uninstall, with that launcher running, ends it and removes the
#     files, the folder, the Start-menu entry and the uninstall key.
#
#   scripts/check-installer.sh EXE_DIR
#
# EXE_DIR holds the Windows build's ashen-vigil-launcher.exe and
# ashen-vigil-invoke.exe. The launcher must be the placeholder
# (installer/placeholder.cpp): the restart is checked from what it records.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
if (($# != 1)); then
  echo "usage: scripts/check-installer.sh EXE_DIR" >&2
  exit 2
fi
exe_dir="$(cd "$1" && pwd)"

tmp="$(mktemp -d "${TMPDIR:-/tmp}/av-installer-check.XXXXXX")"
export AV_WINEPREFIX="$tmp/wine"
wine_run="$root/scripts/wine-run.sh"
cleanup() {
  if [[ -d "$AV_WINEPREFIX" ]]; then "$wine_run" --stop; fi
  rm -rf -- "$tmp"
}
trap cleanup EXIT

# check, wait_for, equals, reg_value
source "$root/scripts/wine-checks.sh"

echo "== installers"
# The update's files differ from the first installation's: bytes appended to
# an executable change the file, not the program.
mkdir -p "$tmp/v1" "$tmp/v2"
for exe in ashen-vigil-launcher.exe ashen-vigil-invoke.exe; do
  cp "$exe_dir/$exe" "$tmp/v1/$exe"
  cp "$exe_dir/$exe" "$tmp/v2/$exe"
  printf 'update 0.0.2' >>"$tmp/v2/$exe"
done
bash "$root/scripts/build-installer.sh" "$tmp/v1" 0.0.1 "$tmp/setup-0.0.1.exe" >/dev/null
bash "$root/scripts/build-installer.sh" "$tmp/v2" 0.0.2 "$tmp/setup-0.0.2.exe" >/dev/null

echo "== installer file"
check "the installer is a 64-bit Windows program" \
  eval 'x86_64-w64-mingw32-objdump -f "$tmp/setup-0.0.2.exe" | grep -q "file format pei-x86-64"'
x86_64-w64-mingw32-windres -i "$tmp/setup-0.0.2.exe" -O res -o "$tmp/setup.res"
check "the installer carries the launcher's icon and its version block" \
  env PYTHONPATH="$root/scripts" python3 - "$tmp/setup.res" "$root/icons/icon.ico" <<'PY'
import struct, sys
from windows_res import read_res

ico = open(sys.argv[2], "rb").read()

resources = {kind: [body for _, body in entries] for kind, entries in read_res(sys.argv[1]).items()}

RT_ICON, RT_VERSION = 3, 16
count = struct.unpack_from("<H", ico, 4)[0]
images = set()
for i in range(count):
    size, offset = struct.unpack_from("<II", ico, 6 + 16 * i + 8)
    images.add(ico[offset:offset + size])
failures = []
if set(resources.get(RT_ICON, [])) != images:
    failures.append("the icon images are not those of icons/icon.ico")
versions = resources.get(RT_VERSION, [])
if len(versions) != 1:
    failures.append("no version block")
else:
    body = versions[0]
    fixed = body.find(struct.pack("<I", 0xFEEF04BD))
    ms, ls = struct.unpack_from("<II", body, fixed + 8)
    if (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF) != (0, 0, 2, 0):
        failures.append("file version is not 0.0.2.0")
    text = body.decode("utf-16-le", errors="replace")
    for key, value in (("ProductName", "Ashen Vigil Launcher"), ("CompanyName", "Vormek"),
                       ("ProductVersion", "0.0.2"), ("FileVersion", "0.0.2")):
        if f"{key}\0{value}\0" not in text.replace("\0\0", "\0"):
            failures.append(f"{key} is not {value}")
for failure in failures:
    print(failure, file=sys.stderr)
sys.exit(1 if failures else 0)
PY

# The prefix is made by the first program it runs.
"$wine_run" cmd /c exit 0
user_dir="$(find "$AV_WINEPREFIX/drive_c/users" -mindepth 1 -maxdepth 1 -type d ! -name Public -print -quit)"
user="$(basename "$user_dir")"
install_dir="$user_dir/AppData/Local/Programs/Ashen Vigil Launcher"
install_dir_windows="C:\\users\\$user\\AppData\\Local\\Programs\\Ashen Vigil Launcher"
shortcut="$user_dir/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Ashen Vigil Launcher.lnk"
key_exists() { "$wine_run" reg query "$uninstall_key" >/dev/null 2>&1; }
installed_as() {  # installed_as FOLDER: the installed programs are those of FOLDER
  cmp -s "$1/ashen-vigil-launcher.exe" "$install_dir/ashen-vigil-launcher.exe" &&
    cmp -s "$1/ashen-vigil-invoke.exe" "$install_dir/ashen-vigil-invoke.exe"
}
status_is() {  # status_is EXPECTED COMMAND...
  local expected="$1" status=0
  shift
  "$@" || status=$?
  [[ "$status" == "$expected" ]] || { echo "exit status $status" >&2; return 1; }
}

echo "== silent install (/S)"
check "the installer ends with status 0" status_is 0 "$wine_run" "$tmp/setup-0.0.1.exe" /S
check "both programs are installed" installed_as "$tmp/v1"
check "the uninstaller is installed" test -f "$install_dir/uninstall.exe"
check "the Start-menu entry exists" test -f "$shortcut"
check "the uninstall key names the product" equals "$(reg_value DisplayName)" "Ashen Vigil Launcher"
check "the uninstall key names the version" equals "$(reg_value DisplayVersion)" "0.0.1"
check "the uninstall key names the publisher" equals "$(reg_value Publisher)" "Vormek"
check "the uninstall key names the folder" equals "$(reg_value InstallLocation)" "$install_dir_windows"
check "the uninstall key names the uninstaller" \
  equals "$(reg_value UninstallString)" "\"$install_dir_windows\\uninstall.exe\""

echo "== passive update with restart (/P /UPDATE /R /ARGS), the launcher running"
# The placeholder records its start, then waits for its message box to be
# closed, so it holds its executable as the running launcher does.
AV_PLACEHOLDER_RECORD="Z:$tmp/running.txt" "$wine_run" "$install_dir_windows\\ashen-vigil-launcher.exe" \
  >/dev/null 2>&1 &
check "the installed launcher runs" wait_for 30 test -s "$tmp/running.txt"
arguments=(--renderer=dx12 "two words" "été 日本" "/S" "")
AV_PLACEHOLDER_RECORD="Z:$tmp/restarted.txt" check "the update ends with status 0" \
  status_is 0 "$wine_run" "$tmp/setup-0.0.2.exe" /P /UPDATE /R /ARGS "${arguments[@]}"
check "the update replaced both programs" installed_as "$tmp/v2"
check "the uninstall key names the new version" equals "$(reg_value DisplayVersion)" "0.0.2"
check "the new launcher was started" wait_for 30 test -s "$tmp/restarted.txt"
expected="exe=$install_dir_windows\\ashen-vigil-launcher.exe"$'\n'"cwd=$install_dir_windows"$'\n'
for arg in "${arguments[@]}"; do expected+="arg=$arg"$'\n'; done
check "the new launcher got its folder and the arguments after /ARGS" \
  equals "$(cat "$tmp/restarted.txt" 2>/dev/null)"$'\n' "$expected"

echo "== silent uninstall, the launcher running"
# The uninstaller copies itself to a temporary folder and goes on from there.
check "the uninstaller ends with status 0" status_is 0 "$wine_run" "$install_dir_windows\\uninstall.exe" /S
check "the installation folder is removed" wait_for 60 test ! -e "$install_dir"
check "the uninstall key is removed" wait_for 30 eval '! key_exists'
check "the Start-menu entry is removed" test ! -e "$shortcut"

if ((failures)); then
  echo "installer: $failures checks FAILED"
  exit 1
fi
echo "installer: all checks passed"
